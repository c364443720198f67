/*
 * A window that stays on top, shows a comments page and passes the page's messages to the main
 * scene. The web view is made when the first accepted address is opened, so the other methods have
 * to cope with a null `container`. Messages arrive as JSON text in onWebViewMessage, and an
 * overlay goes through decodeOverlay before it reaches the scene.
 */
#include "live/Comments.h"
#include "core/IManager.h"
#include "core/MainScene.h"
#include "live/LiveStatRequests.h"
#include "live/WebViewInQt.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QtDebug>

Comments::Comments(QWidget* parent) : QWidget(parent)
{
    origin = LiveStatRequests::origin(QUrl(LiveStatRequests::commentsPageRoot()));
    const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                         : QRect(0, 0, 1280, 720);
    const int h = int(area.height() * 0.5);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // On a 1920x1080 area this gives x 1580, y 270 and a size of 300x540, leaving 40 pixels on the
    // right.
    setGeometry(area.width() - 340, int((area.height() - h) * 0.5), 300, h);
}

Comments::~Comments() = default;

void Comments::makeView()
{
    // The web engine starts with the first page, not with the program.
    if (container)
        return;
    container = new WebViewInQt(this);
    container->setGeometry(0, 0, width(), height());
    container->setAllowedOrigin(origin);
    connect(container, &WebViewInQt::incomeMessage, this, &Comments::onWebViewMessage);
    container->show();
}

void Comments::setAllowedOrigin(const QString& o)
{
    // Kept even without a view, since makeView passes it on later.
    origin = o;
    if (container)
        container->setAllowedOrigin(o);
}

void Comments::openURL(QString url)
{
    const QUrl address(url);
    qDebug().noquote() << "COMMENTS FULL URL:" << LiveStatRequests::forLog(address);
    // An empty origin refuses all addresses. The test comes before makeView, so a refused address
    // does not start the web engine.
    if (origin.isEmpty() || LiveStatRequests::origin(address) != origin
        || !LiveStatRequests::isUsableRoot(address.adjusted(QUrl::RemoveQuery | QUrl::RemovePath))) {
        qDebug().noquote() << "COMMENTS PAGE: address not on the comments page origin, not opened";
        return;
    }
    makeView();
    container->loadRequest(url);
}

void Comments::clearToken()
{
    if (container)
        container->clearToken();
}

void Comments::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (container)
        container->setGeometry(0, 0, width(), height());
}

Comments::Overlay Comments::decodeOverlay(const QJsonObject& message, QSize workSize)
{
    Overlay out;
    const QString picture = message.value("picture").toString();
    const int comma = picture.indexOf(',');
    // Skips a data URL's prefix up to the comma. Without a comma the index is -1, and the whole
    // string is decoded.
    const QByteArray data = QByteArray::fromBase64(picture.mid(comma + 1).toLatin1());
    QImage image = QImage::fromData(data);
    if (image.isNull())
        return out;
    const QJsonValue duration = message.value("duration_sec");
    // The inner bound comes before the cast, because converting a double too large for int is
    // undefined. So -5 becomes -1 and then 0, 2.9 becomes 2, and a duration that is not a number
    // counts as 0.
    out.durationSec = qBound(0, duration.isDouble() ? int(qBound(-1.0, duration.toDouble(), 1e6)) : 0,
                             maxDurationSec);
    // The default QSize is invalid, so without a manager the picture keeps its own size.
    if (workSize.isValid() && image.size() != workSize)
        image = image.scaled(workSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Flips the picture top to bottom, so its last row comes first.
    out.image = image.convertToFormat(QImage::Format_RGBA8888).mirrored(false, true);
    out.valid = true;
    return out;
}

void Comments::onWebViewMessage(QString msg)
{
    qDebug() << "ON WEBVIEW MESSAGE";
    // Text that is not a JSON object gives an empty object, whose empty command matches no branch
    // and is ignored.
    const QJsonObject o = QJsonDocument::fromJson(msg.toUtf8()).object();
    const QString command = o.value("command").toString();
    MainScene* scene = global_manager ? global_manager->getMainScene() : nullptr;
    if (command == "overlay") {
        const Overlay overlay = decodeOverlay(o, global_manager ? global_manager->getWorksize() : QSize());
        if (!overlay.valid) {
            qDebug() << "COMMENTS OVERLAY: the picture could not be decoded, ignored";
            return;
        }
        if (scene)
            scene->setCommentsOverlayImage(overlay.image, overlay.durationSec);
    } else if (command == "hide_overlay") {
        // A null image with a duration of 0 stands for no overlay.
        if (scene)
            scene->setCommentsOverlayImage(QImage(), 0);
    } else if (command == "log") {
        qDebug().noquote() << "JS-LOG: " + o.value("message").toString();
    }
}
