#pragma once
#include <QDialog>
#include <QString>

namespace Ui {
class SceneSelectDialog;
}
class QPushButton;

// Chooses the layout of a new scene: one picture per template found in the
// operator's template folders and in the bundle, with the default transition
// and media auto-play for new scenes below.
class SceneSelectDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SceneSelectDialog(QWidget* parent = nullptr);
    ~SceneSelectDialog() override;

    QString selectedSchema() const { return schema; }
    Ui::SceneSelectDialog* form() const { return ui; }
    int buttonCount() const { return count; }

    void fillSchemas();
    void fillSchemasExt(const QString& folder);
    void fillSchemasDefault();
    QPushButton* addSceneButton(const QString& path);

    // The picture shown for a schema: "<base>_example.png" beside it when
    // that file exists, else the schema itself.
    static QString iconFile(const QString& schemaPath);
    // The bundle's template folder ("SCENES" or "SCENES_SQ").
    static QString bundleFolder(bool square);

public slots:
    void onSelect();
    void on_pushButton_clicked();

private:
    bool square() const;

    Ui::SceneSelectDialog* ui;
    QString schema;
    int count = 0;
};
