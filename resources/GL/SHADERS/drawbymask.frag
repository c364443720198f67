#version 120
#extension GL_ARB_texture_rectangle : enable
// General textured quad: placement and crop matrices, colour matrix, opacity,
// vertical flip, an optional slot mask and the near-black filter.
uniform sampler2DRect texture;
uniform sampler2DRect mask;
uniform bool vflip;
uniform bool hflip;
uniform bool usemask;
uniform bool blackfilter;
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
    vec4 clr = texture2DRect(texture, vec2(cord.x * float(width), cord.y * float(height)));
    vec4 nclr = colormatrix * clr;
    if (blackfilter && clr.r < 0.017 && clr.g < 0.017 && clr.b < 0.017)
        clr.a = 0.222222;
    float alpha = clr.a;
    if (usemask) {
        // The mask is addressed by the output position in work pixels.
        float m = texture2DRect(mask, vec2(col.s * float(wswidth), col.t * float(wsheight))).r;
        alpha = m > 0.0 ? clr.a : 0.0;
    }
    gl_FragColor = vec4(nclr.rgb, alpha * opacity);
}
