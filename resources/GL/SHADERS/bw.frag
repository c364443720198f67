#version 120
// Copy of a GL_TEXTURE_2D picture at the position's coordinates.
uniform sampler2D texture;
varying vec2 col;

void main()
{
    gl_FragColor = texture2D(texture, col);
}
