#pragma once
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QWidget>

class WebViewInQt;

// The always-on-top window of the live comments page. The page's messages
// lay a comment picture over the programme ("overlay"), remove it
// ("hide_overlay") or write a log line ("log").
class Comments : public QWidget
{
    Q_OBJECT
public:
    explicit Comments(QWidget* parent = nullptr);
    ~Comments() override;

    // Loads the address, when it is on the comments page's origin (the
    // setting's, unless set here).
    void openURL(QString url);
    void setAllowedOrigin(const QString& origin);
    QString allowedOrigin() const { return origin; }
    // The page shown forgets the token; later pages get the engine's.
    void clearToken();

    WebViewInQt* webView() const { return container; }

    // What an "overlay" message asks for: the picture ready for the
    // compositor (work size, RGBA, bottom row first) and the duration.
    struct Overlay
    {
        bool valid = false;
        QImage image;
        int durationSec = 0;
    };
    static Overlay decodeOverlay(const QJsonObject& message, QSize workSize);
    static constexpr int maxDurationSec = 600;

public slots:
    void onWebViewMessage(QString msg);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void makeView();

    WebViewInQt* container = nullptr;
    QString origin;
};
