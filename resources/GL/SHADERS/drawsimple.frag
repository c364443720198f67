#version 120
#extension GL_ARB_texture_rectangle : enable
// Plain copy of a work-size picture (previews).
uniform sampler2DRect texture;
uniform float width;
uniform float height;
varying vec2 col;

void main()
{
    gl_FragColor = texture2DRect(texture, vec2(col.s * width, col.t * height));
}
