#version 120
#extension GL_ARB_texture_rectangle : enable
// Mask transition: the mask's red says how early a pixel changes over.
uniform sampler2DRect texture_a;
uniform sampler2DRect texture_b;
uniform sampler2DRect transitionMask;
uniform float transition;
uniform bool vflip;
uniform bool hflip;
uniform mat4 colormatrix;
uniform float opacity;
uniform int width;
uniform int height;
uniform int wswidth;
uniform int wsheight;
varying vec4 col;
varying vec4 col2;

void main()
{
    vec2 cord = col2.st;
    if (vflip)
        cord.y = 1.0 - cord.y;
    vec2 pos = vec2(cord.x * float(width), cord.y * float(height));
    vec4 a = texture2DRect(texture_a, pos);
    vec4 b = texture2DRect(texture_b, pos);
    vec4 a2 = colormatrix * a;
    vec4 b2 = colormatrix * b;
    float x = texture2DRect(transitionMask, pos).r;
    float cB = min(1.0, x + transition);
    float cA = 1.0 - cB;
    gl_FragColor = vec4(cA * a2.rgb + cB * b2.rgb, opacity * (cA * a.a + cB * b.a));
}
