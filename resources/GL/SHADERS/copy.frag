#version 120
#extension GL_ARB_texture_rectangle : enable
// A whole picture onto the whole target, optionally mirrored top to bottom.
uniform sampler2DRect texture;
uniform bool vflip;
uniform vec2 size;
varying vec2 col;

void main()
{
    vec2 cord = col;
    if (vflip)
        cord.y = 1.0 - cord.y;
    gl_FragColor = texture2DRect(texture, cord * size);
}
