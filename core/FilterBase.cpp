/*
 * Builds and binds the shader program that each pass derives from. The constructor loads the
 * fragment source, compiles both stages and links; if a step fails it returns early and isValid
 * stays false. To draw, a pass calls bindProgram, then bindTexture for its inputs, and
 * releaseProgram at the end.
 */
#include "core/FilterBase.h"
#include "core/IManager.h"

#include <QDebug>
#include <QFile>

// Resources of a static library are only linked in when referenced.
static void initShaderResources()
{
    Q_INIT_RESOURCE(shaders);
}

const char* const FilterBase::placedVertexSource =
    "#version 120\n"
    "attribute vec2 posAttr;\n"
    "uniform mat4 matrix;\n"
    "uniform mat4 cropmatrix;\n"
    "varying vec4 col;\n"
    "varying vec4 col2;\n"
    "void main() {\n"
    "    vec4 p = vec4(posAttr, 0.0, 1.0);\n"
    "    col = matrix * p;\n"
    "    col2 = cropmatrix * p;\n"
    "    gl_Position = col;\n"
    "}\n";

// col is a vec2 here but a vec4 in the placed stage, so a fragment source that reads col must
// match its vertex stage, or the link fails.
const char* const FilterBase::passThroughVertexSource =
    "#version 120\n"
    "attribute vec2 posAttr;\n"
    "varying vec2 col;\n"
    "void main() {\n"
    "    col = posAttr;\n"
    "    gl_Position = vec4(posAttr, 0.0, 1.0);\n"
    "}\n";

const GLfloat FilterBase::unitSquare[8] = {0, 0, 1, 0, 1, 1, 0, 1};
const GLfloat FilterBase::wholeTarget[8] = {-1, 1, -1, -1, 1, -1, 1, 1};

QByteArray FilterBase::shaderSource(const QString& resource)
{
    initShaderResources();
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "SHADER NOT FOUND:" << resource;
        return QByteArray();
    }
    return file.readAll();
}

FilterBase::FilterBase(const QByteArray& vertexSource, const QString& fragmentResource)
{
    const QByteArray fragment = shaderSource(fragmentResource);
    // shaderSource has already logged a missing file; an empty one ends here too, without a
    // message.
    if (fragment.isEmpty())
        return;
    if (!program.addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource)) {
        qWarning() << "VERTEX SHADER FAILED:" << fragmentResource << program.log();
        return;
    }
    if (!program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragment)) {
        qWarning() << "FRAGMENT SHADER FAILED:" << fragmentResource << program.log();
        return;
    }
    if (!program.link()) {
        qWarning() << "SHADER LINK FAILED:" << fragmentResource << program.log();
        return;
    }
    // The location is known only after linking; on failure posAttr keeps -1.
    posAttr = program.attributeLocation("posAttr");
    valid = true;
}

FilterBase::~FilterBase() = default;

QSize FilterBase::engineWorkSize()
{
    // A missing manager and an empty size both fall through to the default, so the result always
    // has a positive width and height.
    if (global_manager) {
        const QSize s = global_manager->getWorksize();
        if (s.width() > 0 && s.height() > 0)
            return s;
    }
    return QSize(1920, 1080);
}

void FilterBase::ensureFunctions()
{
    // Runs at the first bind, not in the constructor. bindTexture calls GL without this check, so
    // bindProgram must come before it.
    if (functionsReady)
        return;
    initializeOpenGLFunctions();
    functionsReady = true;
}

void FilterBase::bindProgram()
{
    ensureFunctions();
    program.bind();
    program.enableAttributeArray(posAttr);
}

void FilterBase::releaseProgram()
{
    program.disableAttributeArray(posAttr);
    program.release();
}

void FilterBase::bindTexture(int unit, GLenum target, GLuint id, GLint wrap, GLint filter)
{
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(target, id);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    // Sampling state belongs to the texture object, so it is set at each bind in case another pass
    // left different values.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    // Unit 0 is left active, so later code that binds a texture without choosing a unit does not
    // replace this one.
    if (unit != 0)
        glActiveTexture(GL_TEXTURE0);
}
