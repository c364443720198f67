#version 120
#extension GL_ARB_texture_rectangle : enable
// Bicubic B-spline resampling of a rectangle texture over a 4x4 neighbourhood.
uniform sampler2DRect texture;
uniform int width;
uniform int height;
varying vec4 col2;

float bspline(float f)
{
    float a = abs(f);
    if (a <= 1.0)
        return 2.0 / 3.0 + 0.5 * a * a * a - a * a;
    if (a <= 2.0) {
        float b = 2.0 - a;
        return b * b * b / 6.0;
    }
    return 0.0;
}

void main()
{
    vec2 p = col2.st * vec2(float(width), float(height)) - 0.5;
    vec2 base = floor(p);
    vec2 f = p - base;
    vec4 sum = vec4(0.0);
    float weights = 0.0;
    for (int j = -1; j <= 2; ++j) {
        for (int i = -1; i <= 2; ++i) {
            float w = bspline(float(i) - f.x) * bspline(float(j) - f.y);
            sum += w * texture2DRect(texture, base + vec2(float(i), float(j)) + 0.5);
            weights += w;
        }
    }
    gl_FragColor = sum / weights;
}
