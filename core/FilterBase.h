#pragma once
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QSize>
#include <QString>

// What every shader pass shares: one program built from a vertex source held
// in the class and a fragment source from ":/GL/SHADERS/", the GL functions
// of the current context, and texture binding with explicit sampling.
class FilterBase : protected QOpenGLFunctions
{
public:
    virtual ~FilterBase();

    // True when both stages compiled and the program linked.
    bool isValid() const { return valid; }
    QOpenGLShaderProgram* shaderProgram() { return &program; }

    // The engine's work size, or 1920x1080 before the engine knows one.
    static QSize engineWorkSize();

    // A shader source compiled into the program (":/GL/SHADERS/...").
    static QByteArray shaderSource(const QString& resource);

    // Vertex stage of the placed passes: col = matrix x position,
    // col2 = cropmatrix x position, the vertex lands at matrix x position.
    static const char* const placedVertexSource;

    // Vertex stage that passes the position through, also as "col".
    static const char* const passThroughVertexSource;

    // The quad every compositor pass draws: (0,0), (1,0), (1,1), (0,1).
    static const GLfloat unitSquare[8];
    // A quad over the whole bound viewport: (-1,1), (-1,-1), (1,-1), (1,1).
    static const GLfloat wholeTarget[8];

protected:
    // Needs a current context. Failures are logged with the compiler's text.
    FilterBase(const QByteArray& vertexSource, const QString& fragmentResource);

    // First use in a context initialises the GL functions.
    void ensureFunctions();
    // Binds the program with the "posAttr" array enabled, and back.
    void bindProgram();
    void releaseProgram();
    void bindTexture(int unit, GLenum target, GLuint id, GLint wrap, GLint filter);

    QOpenGLShaderProgram program;
    int posAttr = -1; // every vertex stage takes the quad's corners as "posAttr"

private:
    bool valid = false;
    bool functionsReady = false;
};
