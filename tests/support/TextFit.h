#pragma once
// Whether the texts of a window are whole and readable: every visible label
// and button measured against the room its widget gives the text, and the
// contrast of text against what is drawn behind it.
#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace TextFit {

// The text's size as the widget draws it: rich text laid out by a text
// document, plain text by the font's metrics (several lines where it has them).
inline QSize textSize(const QString& text, const QFont& font, bool rich)
{
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(font);
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        return QSize(int(std::ceil(doc.idealWidth())), int(std::ceil(doc.size().height())));
    }
    const QFontMetrics fm(font);
    const QRect r = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::TextShowMnemonic, text);
    return r.size();
}

// The room a widget gives its text.
inline QRect textRoom(QWidget* w)
{
    if (auto* check = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(check);
        opt.text = check->text();
        return check->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, check);
    }
    if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(radio);
        opt.text = radio->text();
        return radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, radio);
    }
    if (auto* push = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(push);
        opt.text = push->text();
        opt.icon = push->icon();
        opt.iconSize = push->iconSize();
        QRect r = push->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
        if (!push->icon().isNull())
            r.setLeft(r.left() + push->iconSize().width() + 4);
        return r;
    }
    if (qobject_cast<QToolButton*>(w)) {
        const int frame = w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
        return w->contentsRect().adjusted(frame, frame, -frame, -frame);
    }
    if (auto* label = qobject_cast<QLabel*>(w)) {
        const int m = label->margin();
        return label->contentsRect().adjusted(m, m, -m, -m);
    }
    return w->contentsRect();
}

// One line per visible text wider or taller than its room: "name: text
// (needs WxH, has WxH)". Word-wrapped labels fit by themselves.
inline QStringList clipped(QWidget* window)
{
    QStringList out;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window) || !w->isVisible())
            continue;
        QString text;
        bool rich = false;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() || !label->pixmap(Qt::ReturnByValue).isNull() || label->movie())
                continue;
            text = label->text();
            rich = label->textFormat() == Qt::RichText
                   || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            // A tool button without an icon shows its text whatever its style.
            auto* tool = qobject_cast<QToolButton*>(w);
            if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
                continue;
        } else {
            continue;
        }
        if (text.trimmed().isEmpty())
            continue;
        const QSize need = textSize(text, w->font(), rich);
        const QRect room = textRoom(w);
        if (need.width() > room.width() || need.height() > room.height())
            out << QString("%1 \"%2\": needs %3x%4, has %5x%6")
                       .arg(w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName(), text)
                       .arg(need.width())
                       .arg(need.height())
                       .arg(room.width())
                       .arg(room.height());
    }
    return out;
}

inline double luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The contrast ratio (1 to 21) between the commonest colour of a picture of
// text (its background) and the colour furthest from it (the text).
inline double contrast(const QImage& picture)
{
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++counts[img.pixel(x, y)];
    if (counts.isEmpty())
        return 1.0;
    QRgb background = counts.begin().key();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > counts.value(background))
            background = it.key();
    const double lb = luminance(background);
    double best = 1.0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const double lt = luminance(it.key());
        best = std::max(best, (std::max(lb, lt) + 0.05) / (std::min(lb, lt) + 0.05));
    }
    return best;
}

} // namespace TextFit
