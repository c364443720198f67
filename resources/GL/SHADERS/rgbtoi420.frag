#version 120
// RGB picture to the three planes of I420 stacked in one single-channel
// target of width x 1.5 height: Y in the lower two thirds, then U, then V,
// each chroma plane two of its rows to a target row.
uniform sampler2D texture;
uniform float width;
uniform float height;
varying vec2 position;

const vec3 toY = vec3(0.256816, 0.504154, 0.0979137);
const vec3 toU = vec3(-0.148246, -0.29102, 0.439266);
const vec3 toV = vec3(0.439271, -0.367833, -0.071438);

// The sample and its four neighbours two pixels away, averaged one by one.
vec3 chromaSample(vec2 at)
{
    vec2 step = vec2(2.0 / width, 2.0 / height);
    vec3 avg = texture2D(texture, at).rgb;
    avg = (1.0 * avg + texture2D(texture, at + vec2(step.x, 0.0)).rgb) / 2.0;
    avg = (2.0 * avg + texture2D(texture, at - vec2(step.x, 0.0)).rgb) / 3.0;
    avg = (3.0 * avg + texture2D(texture, at + vec2(0.0, step.y)).rgb) / 4.0;
    avg = (4.0 * avg + texture2D(texture, at - vec2(0.0, step.y)).rgb) / 5.0;
    return avg;
}

void main()
{
    vec2 tmp = 0.5 + 0.5 * position;
    float value;
    if (tmp.y < 2.0 / 3.0) {
        value = dot(texture2D(texture, vec2(tmp.x, 1.5 * tmp.y)).rgb, toY) + 0.0625;
    } else {
        bool isU = tmp.y < 5.0 / 6.0;
        float y = tmp.y - (isU ? 2.0 / 3.0 : 5.0 / 6.0);
        float x = tmp.x;
        if (x < 0.5) {
            y = 2.0 * y;
        } else {
            x = x - 0.5;
            y = 2.0 * y + 1.0 / (1.5 * height);
        }
        vec3 rgb = chromaSample(vec2(2.0 * x, 3.0 * y));
        value = dot(rgb, isU ? toU : toV) + 0.5;
    }
    gl_FragColor = vec4(value, 0.0, 0.0, 1.0);
}
