#version 120
#extension GL_ARB_texture_rectangle : enable
// Green-screen key: key pixels show the background, fringe pixels take the
// background's hue and keep their own saturation and value.
uniform sampler2DRect texture;
uniform sampler2DRect bkg;
uniform int width;
uniform int height;
uniform vec2 bkgsize;
uniform bool uni_original_force;
uniform float uni_Smooth;
uniform float uni_SumSmooth;
varying vec2 col;

vec3 rgb2hsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 hsv2rgb(vec3 c)
{
    vec4 K = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
    vec3 p = abs(fract(c.xxx + K.xyz) * 6.0 - K.www);
    return c.z * mix(K.xxx, clamp(p - K.xxx, 0.0, 1.0), c.y);
}

void main()
{
    vec4 c = texture2DRect(texture, vec2(col.x * float(width), col.y * float(height)));
    vec4 k = texture2DRect(bkg, col * bkgsize);
    if (uni_original_force || c.r > c.g || c.b > c.g
        || c.g - c.r < uni_Smooth || c.g - c.b < uni_Smooth) {
        gl_FragColor = c;
    } else if (2.0 * c.g - c.r - c.b > 2.0 * uni_SumSmooth) {
        gl_FragColor = k;
    } else {
        vec3 hsv = rgb2hsv(c.rgb);
        hsv.x = rgb2hsv(k.rgb).x;
        gl_FragColor = vec4(hsv2rgb(hsv), c.a);
    }
}
