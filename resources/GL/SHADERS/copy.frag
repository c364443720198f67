#version 120
#extension GL_ARB_texture_rectangle : enable
// A whole picture onto the whole target, optionally mirrored top to bottom.
// With overclear the result is what blending (source alpha, one minus source
// alpha) would leave on a target cleared to transparent black.
uniform sampler2DRect texture;
uniform bool vflip;
uniform bool overclear;
uniform vec2 size;
varying vec2 col;

void main()
{
    vec2 cord = col;
    if (vflip)
        cord.y = 1.0 - cord.y;
    vec4 c = texture2DRect(texture, cord * size);
    gl_FragColor = overclear ? vec4(c.rgb * c.a, c.a * c.a) : c;
}
