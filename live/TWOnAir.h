#pragma once
#include <QJsonObject>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace Ui {
class TWOnAir;
}
class StreamKeyStore;

// "Direct Streaming": the operator types the address of an RTMP(S) server
// and a stream key; the window hands the stream settings to the main window
// and polls the live session's status until it reads "OK".
class TWOnAir : public QWidget
{
    Q_OBJECT
public:
    explicit TWOnAir(QWidget* parent = nullptr);
    ~TWOnAir() override;

    void showStateStart();
    void moveToStateStart();

    // Splits "rtmp[s]://host[:port]/app[/more]" into the server address
    // (scheme, host, port) and the application; false with the reason when
    // the text does not begin with rtmp:// or rtmps://, or has no host, a bad
    // port or no application.
    static bool splitAddress(const QString& text, QString* server, QString* app, QString* error);
    // The stream settings of a "start" message from the window's values.
    static QJsonObject settingsObject(const QString& server, const QString& app, const QString& key,
                                      const QString& speedItem, const QString& sizeItem);

    // Where the poll reads the status text; the engine's by default.
    void setStatusSource(std::function<QString()> source) { status = std::move(source); }
    // Whether the key could go to the secret store (false: this session only).
    bool keyStoreWorks() const { return storeWorks; }
    // The note under the fields (why an address was refused, where the key
    // is kept); empty when there is none.
    QString note() const;

signals:
    void startStream(QJsonObject settings);
    void needPreviewWindow();
    void online();

public slots:
    void on_btnOK_clicked();
    void on_btnCancel_clicked();
    void checkStreamState();
    void onCheckInterval();

private:
    void restoreValues();
    void storeValues();
    void showKeyNote();
    void setNote(const QString& text);
    void showStep();

    Ui::TWOnAir* ui;
    QTimer timer;
    int step = 0;
    StreamKeyStore* keys;
    bool storeWorks = true;
    std::function<QString()> status;
};
