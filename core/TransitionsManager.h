#pragma once
#include <QImage>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>

// The table of transition masks by file name ("Fade.jpg" is the default),
// read once from the resources folder's "Transitions". Each picture is
// mirrored top to bottom and scaled to the work size.
class TransitionsManager : public QObject
{
    Q_OBJECT
public:
    // The process-wide table, made on the first call (after the engine exists:
    // it reads the work size). GUI thread.
    static TransitionsManager* instance();

    // Reads every file of `folder` (tests and the instance use this).
    TransitionsManager(const QString& folder, QSize workSize, QObject* parent = nullptr);

    // Names in name order, each with its mask.
    const QMap<QString, QImage>& transitions() const { return masks; }
    // The mask of `name`, or a null picture when there is none (the table is
    // left as it is).
    QImage mask(const QString& name) const { return masks.value(name); }

    // "<executable folder>/../Resources/Transitions/"
    static QString folder();

private:
    QMap<QString, QImage> masks;
};
