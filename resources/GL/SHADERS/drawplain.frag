#version 120
#extension GL_ARB_texture_rectangle : enable
// The general textured quad without mask, colour matrix or black filter:
// placement and crop matrices, opacity and vertical flip only.
uniform sampler2DRect texture;
uniform bool vflip;
uniform float opacity;
uniform int width;
uniform int height;
varying vec4 col2;

void main()
{
    vec2 cord = col2.st;
    if (vflip)
        cord.y = 1.0 - cord.y;
    vec4 clr = texture2DRect(texture, vec2(cord.x * float(width), cord.y * float(height)));
    gl_FragColor = vec4(clr.rgb, clr.a * opacity);
}
