#version 120
attribute vec2 posAttr;
varying vec2 position;

void main()
{
    position = posAttr;
    gl_Position = vec4(posAttr, 0.0, 1.0);
}
