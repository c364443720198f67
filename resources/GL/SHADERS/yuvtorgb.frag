#version 120
// Packed 4:2:2 YUV to RGB. Each RGBA texel of the packed texture holds two
// pixels; the data fills the left half of a texture as wide as the picture.
// Sampling at texel centres with nearest filtering keeps a pixel pair whole.
uniform sampler2D texture;
uniform float width;
uniform bool uyvy;
uniform vec3 c1;
uniform vec3 c2;
uniform vec3 c3;
varying vec2 v;

void main()
{
    float px = floor(v.x * width);
    float texel = floor(px * 0.5);
    vec4 t = texture2D(texture, vec2((texel + 0.5) / width, v.y));
    bool odd = mod(px, 2.0) >= 1.0;
    vec3 yuv;
    if (uyvy)
        yuv = odd ? vec3(t.a, t.r, t.b) : vec3(t.g, t.r, t.b);
    else
        yuv = odd ? vec3(t.b, t.g, t.a) : vec3(t.r, t.g, t.a);
    yuv -= vec3(0.0625, 0.5, 0.5);
    gl_FragColor = vec4(dot(yuv, c1), dot(yuv, c2), dot(yuv, c3), 1.0);
}
