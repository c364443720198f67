#version 120
#extension GL_ARB_texture_rectangle : enable
// Plain copy of a work-size picture (previews).
uniform sampler2DRect texture;
uniform float width;
uniform float height;
// 1.0 for a picture stored top row first (a source's uploaded frames).
uniform float topFirst;
varying vec2 col;

void main()
{
    float t = topFirst > 0.5 ? 1.0 - col.t : col.t;
    gl_FragColor = texture2DRect(texture, vec2(col.s * width, t * height));
}
