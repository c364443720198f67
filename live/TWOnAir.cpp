/*
 * Lets the operator enter an RTMP address, key, size and bit rate, then waits for the stream to
 * come up. Start checks the address, switches from the entry panel to the progress panel, hands
 * the settings out through startStream and saves them. A timer then polls the stream state until
 * it is "OK", when the window announces it and hides. The key goes through StreamKeyStore, whose
 * answers arrive later; the other fields go to the settings file group.
 */
#include "live/TWOnAir.h"
#include "core/IManager.h"
#include "core/SettingsManager.h"
#include "live/StreamKeyStore.h"

#include "ui_TWOnAir.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

namespace {
const char* kGroup = "OnAirDialog";
}

TWOnAir::TWOnAir(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), ui(new Ui::TWOnAir), keys(new StreamKeyStore(this))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    // The program's labels are white: the window takes the dark background
    // of its dialogs.
    setStyleSheet("TWOnAir {background-color: #1A192E;}");
    timer.setInterval(500);
    connect(&timer, &QTimer::timeout, this, &TWOnAir::onCheckInterval);
    // The help site is a setting; without it there is no link to show.
    const QUrl help(SettingsManager("ServicePages").getStringValue("HelpSite").trimmed() + "/direct_streaming.html");
    // Without a help site only "/direct_streaming.html" is left, which has no scheme, so the plain
    // label is used.
    if (help.isValid() && (help.scheme() == "http" || help.scheme() == "https"))
        ui->lblText->setText(tr("Enter RTMP params ( ") + "<a style='color:white;' href='" +
                             help.toString(QUrl::FullyEncoded).toHtmlEscaped() + "'>help &raquo;</a> )");
    else
        ui->lblText->setText(tr("Enter RTMP params"));
    ui->lblText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                         Qt::LinksAccessibleByKeyboard);
    ui->txtServer->setPlaceholderText(tr("Server URL") + " (rtmp://live.example.com:80/a)");
    ui->txtStream->setPlaceholderText(tr("Stream Key") + " (k3y7x0q2m9ab)");
    // Heights are 16:9, 640 giving 360 and 1920 giving 1080. settingsObject cuts the value out of
    // these item texts, so a change of wording here must be made there too.
    for (int w : {640, 960, 1280, 1920})
        ui->cmbSize->addItem(QString("Size: %1x%2").arg(w).arg(w * 9 / 16));
    // The chosen index is saved, not the rate: index 2 means 768 now, and an entry inserted before
    // it would change what a saved choice stands for.
    for (int kbps : {350, 512, 768, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500, 6000})
        ui->cmbSpeed->addItem(QString("Bitrate: %1 Kbs").arg(kbps));
    ui->containerB->hide();
    // The note keeps its two lines while empty, so the buttons below it stay
    // where the operator's next click goes.
    ui->lblNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui->lblNote->setMinimumHeight(2 * ui->lblNote->fontMetrics().lineSpacing());
    setNote(QString());
    // Must come after the lists are filled, since an index cannot be selected in an empty combo
    // box.
    restoreValues();
}

TWOnAir::~TWOnAir()
{
    delete ui;
}

void TWOnAir::restoreValues()
{
    SettingsManager settings(kGroup);
    const QString server = settings.getStringValue("server_url");
    if (!server.isEmpty())
        ui->txtServer->setText(server);
    const int speed = settings.getIntValue("speed_index");
    if (speed >= 0)
        ui->cmbSpeed->setCurrentIndex(speed);
    const int size = settings.getIntValue("size_index");
    if (size >= 0)
        ui->cmbSize->setCurrentIndex(size);

    // The session key goes in at once, before the store has answered, and the store's key will not
    // replace it.
    if (!StreamKeyStore::sessionKey().isEmpty())
        ui->txtStream->setText(StreamKeyStore::sessionKey());
    // The answer comes after this method has returned; the pointer turns null if the window is
    // gone by then.
    QPointer<TWOnAir> self(this);
    keys->read([self](bool works, QString key) {
        if (!self)
            return;
        self->storeWorks = works;
        // A key of an older version in the settings file moves to the store.
        const QString file = SettingsManager::globalSettingsFilePath();
        QSettings ini(file, QSettings::IniFormat);
        const QString fileKey = ini.value(QString(kGroup) + "/stream_key").toString();
        // The store's key wins; the file's key counts only when the store gave none.
        if (key.isEmpty() && !fileKey.isEmpty()) {
            key = fileKey;
            // Without a working store the file's key still fills the field, but stays in the file.
            if (works) {
                // The file entry is removed only once the store has confirmed the write; removing
                // it earlier could lose the only lasting copy.
                self->keys->write(fileKey, [file](bool ok) {
                    if (!ok)
                        return;
                    QSettings ini(file, QSettings::IniFormat);
                    ini.remove(QString(kGroup) + "/stream_key");
                });
            }
        }
        // A key typed while the store was being read must not be overwritten.
        if (!key.isEmpty() && self->ui->txtStream->text().isEmpty())
            self->ui->txtStream->setText(key);
        self->showKeyNote();
    });
}

void TWOnAir::setNote(const QString& text)
{
    ui->lblNote->setText(text);
}

QString TWOnAir::note() const
{
    return ui->lblNote->text();
}

void TWOnAir::showKeyNote()
{
    // A refused address's reason stays until the next Start Stream.
    if (storeWorks || !note().isEmpty())
        return;
    setNote(tr("No secret store is running: the stream key is kept for this session only."));
}

void TWOnAir::showStateStart()
{
    moveToStateStart();
    show();
}

// Polling stops together with the return to the entry panel; otherwise a later "OK" would hide the
// window while the operator is typing.
void TWOnAir::moveToStateStart()
{
    ui->containerA->show();
    ui->containerB->hide();
    timer.stop();
}

bool TWOnAir::splitAddress(const QString& input, QString* server, QString* app, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QString text = input.trimmed();
    // Only "rtmp://" or "rtmps://" and a host: "rtmp//host/app" would
    // otherwise read as the host "rtmp" and fail only when connecting.
    const int sep = text.indexOf("://");
    const QString scheme = sep < 0 ? QString() : text.left(sep).toLower();
    if (scheme != "rtmp" && scheme != "rtmps")
        return fail(tr("The server address must begin with rtmp:// or rtmps://"));
    // sep cannot be -1 here: without a separator the scheme is empty and was refused above.
    text = text.mid(sep + 3);
    const int slash = text.indexOf('/');
    const QString hostPort = slash < 0 ? text : text.left(slash);
    // Only the first slash divides, so an application may hold slashes itself: "a/b" stays whole.
    QString application = slash < 0 ? QString() : text.mid(slash + 1);
    while (application.endsWith('/'))
        application.chop(1);
    const QStringList hp = hostPort.split(':');
    static const QRegularExpression hostName("^[A-Za-z0-9_]([A-Za-z0-9_.-]*[A-Za-z0-9_])?$");
    // More than one colon is refused, and so is a name that starts or ends with a dot or hyphen.
    if (hp.size() > 2 || !hostName.match(hp.value(0)).hasMatch())
        return fail(tr("The server address has no host name"));
    // The port is optional, but a colon with nothing after it fails as not a number.
    if (hp.size() == 2) {
        bool ok = false;
        const int port = hp.at(1).toInt(&ok, 10);
        if (!ok || port < 1 || port > 65535)
            return fail(tr("The port of the server address is not a number from 1 to 65535"));
    }
    if (application.isEmpty())
        return fail(tr("The server address has no application (rtmp://host/application)"));
    if (server)
        *server = scheme + "://" + hostPort;
    if (app)
        *app = application;
    return true;
}

// "Bitrate: 1500 Kbs" becomes "1500" and "Size: 1280x720" becomes "1280x720". The values stay text
// because StreamSettings::fromJson reads a JSON number as empty.
QJsonObject TWOnAir::settingsObject(const QString& server, const QString& app, const QString& key,
                                    const QString& speedItem, const QString& sizeItem)
{
    QString bitrate = speedItem;
    bitrate.remove("Bitrate:").remove(' ').remove("Kbs");
    QString size = sizeItem;
    size.remove("Size:").remove(' ');
    QJsonObject o;
    o["server_url"] = server;
    o["app_name"] = app;
    o["stream_name"] = key;
    o["bitrate"] = bitrate;
    o["size"] = size;
    return o;
}

void TWOnAir::on_btnOK_clicked()
{
    qDebug() << "START STREAM";
    QString server, app, why;
    // A refused address leaves the entry panel open with the reason, and nothing is started or
    // saved.
    if (!splitAddress(ui->txtServer->text(), &server, &app, &why)) {
        setNote(why);
        return;
    }
    // The old note must go first, since showKeyNote does not replace one that is still there.
    setNote(QString());
    showKeyNote();
    ui->progressBar->setValue(0);
    ui->containerB->show();
    ui->containerA->hide();
    const QJsonObject settings = settingsObject(server, app, ui->txtStream->text(), ui->cmbSpeed->currentText(),
                                                ui->cmbSize->currentText());
    step = 1;
    checkStreamState();
    showStep();
    timer.start();
    emit startStream(settings);
    storeValues();
}

void TWOnAir::storeValues()
{
    SettingsManager settings(kGroup);
    settings.setValue("server_url", ui->txtServer->text());
    settings.setValue("speed_index", ui->cmbSpeed->currentIndex());
    settings.setValue("size_index", ui->cmbSize->currentIndex());
    QPointer<TWOnAir> self(this);
    // Writing also sets the session key, so the field can be filled again when no store is
    // running.
    keys->write(ui->txtStream->text(), [self](bool ok) {
        if (!self)
            return;
        // The result may differ from that of the first read, so the note is decided anew from this
        // answer.
        self->storeWorks = ok;
        self->showKeyNote();
    });
}

void TWOnAir::on_btnCancel_clicked()
{
    hide();
}

void TWOnAir::showStep()
{
    // The bar counts checks, not real progress: past its maximum it starts again from 0.
    if (step > ui->progressBar->maximum())
        step = 0;
    ui->progressBar->setValue(step);
}

void TWOnAir::onCheckInterval()
{
    ++step;
    checkStreamState();
    showStep();
}

void TWOnAir::checkStreamState()
{
    // A status function, when set, takes the place of the global manager. With neither, the state
    // is empty and the window goes on waiting.
    const QString state = status ? status() : (global_manager ? global_manager->getRTMPState() : QString());
    if (state != "OK")
        return;
    // Stopped before the signals, so a slot that runs its own event loop cannot let another tick
    // announce the stream again.
    timer.stop();
    emit needPreviewWindow();
    emit online();
    hide();
}
