#version 120
#extension GL_ARB_texture_rectangle : enable
// drawyuv without mask and colour matrix: software GL runs both sides of the
// general shader's branches, so the common case leaves them out.
uniform sampler2DRect ytexture;
uniform sampler2DRect utexture;
uniform sampler2DRect vtexture;
uniform bool vflip;
uniform float opacity;
uniform int width;
uniform int height;
uniform vec2 chromasize;
uniform float samplescale;
uniform vec3 offset;
uniform vec3 rrow;
uniform vec3 grow;
uniform vec3 brow;
varying vec4 col2;

void main()
{
    vec2 cord = col2.st;
    if (vflip)
        cord.y = 1.0 - cord.y;
    vec3 yuv = vec3(texture2DRect(ytexture, vec2(cord.x * float(width), cord.y * float(height))).r,
                    texture2DRect(utexture, cord * chromasize).r,
                    texture2DRect(vtexture, cord * chromasize).r);
    yuv = yuv * samplescale - offset;
    gl_FragColor = vec4(clamp(vec3(dot(yuv, rrow), dot(yuv, grow), dot(yuv, brow)), 0.0, 1.0), opacity);
}
