#version 120
#extension GL_ARB_texture_rectangle : enable
// The general textured quad for a picture kept as three YUV planes: the same
// placement, crop, colour matrix, opacity, flip and slot mask as drawbymask,
// with the conversion to RGB done per pixel here rather than in a pass of
// its own. Samples are scaled to 0..1 of the picture's bit depth first.
uniform sampler2DRect ytexture;
uniform sampler2DRect utexture;
uniform sampler2DRect vtexture;
uniform sampler2DRect mask;
uniform bool vflip;
uniform bool usemask;
uniform mat4 colormatrix;
uniform float opacity;
uniform int width;
uniform int height;
uniform vec2 chromasize;
uniform int wswidth;
uniform int wsheight;
uniform float samplescale;
uniform vec3 offset;
uniform vec3 rrow;
uniform vec3 grow;
uniform vec3 brow;
varying vec4 col;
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
    vec4 clr = vec4(clamp(vec3(dot(yuv, rrow), dot(yuv, grow), dot(yuv, brow)), 0.0, 1.0), 1.0);
    vec4 nclr = colormatrix * clr;
    float alpha = 1.0;
    if (usemask) {
        // The mask is addressed by the output position in work pixels.
        float m = texture2DRect(mask, vec2(col.s * float(wswidth), col.t * float(wsheight))).r;
        alpha = m > 0.0 ? 1.0 : 0.0;
    }
    gl_FragColor = vec4(nclr.rgb, alpha * opacity);
}
