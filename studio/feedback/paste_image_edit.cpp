/*
 * Lets a text field take pictures by paste or drop and hand them back later. Each picture is
 * stored at full size as a document resource under its own URL, while the text holds only a
 * reference with a reduced display size. images() walks the text and resolves those references, so
 * the document itself is the only record of which pictures remain.
 */
#include "feedback/paste_image_edit.h"

#include <QImageReader>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <cmath>

namespace {

constexpr int kViewportMargin = 24;
constexpr int kMinimumShownWidth = 120;

bool isImageFile(const QUrl& url)
{
    return url.isLocalFile() && !QImageReader::imageFormat(url.toLocalFile()).isEmpty();
}

} // namespace

PasteImageEdit::PasteImageEdit(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(true);
    setAcceptDrops(true);
}

PasteImageEdit::~PasteImageEdit() = default;

// Shrinks to the available width and keeps the proportions; never enlarges. With a viewport of 500
// the room is 476, so a 952 x 476 image shows as 476 x 238. A viewport of 100 still allows 120.
QSize PasteImageEdit::shownSize(const QSize& image, int viewportWidth)
{
    const int available = qMax(viewportWidth - kViewportMargin, kMinimumShownWidth);
    if (image.width() <= available || image.width() <= 0)
        return image;
    const double height = std::round(double(image.height()) * available / image.width());
    return {available, static_cast<int>(height)};
}

bool PasteImageEdit::canInsertFromMimeData(const QMimeData* source) const
{
    if (source->hasImage())
        return true;
    // One image among several files is enough to accept the whole drop.
    if (source->hasUrls()) {
        const QList<QUrl> urls = source->urls();
        for (const QUrl& url : urls) {
            if (isImageFile(url))
                return true;
        }
    }
    return QTextEdit::canInsertFromMimeData(source);
}

void PasteImageEdit::insertFromMimeData(const QMimeData* source)
{
    // Raw image data wins over URLs, so a source offering both is inserted once. If the data does
    // not convert to an image, the URLs are tried.
    if (source->hasImage()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        if (!image.isNull()) {
            insertImage(image);
            return;
        }
    }
    if (source->hasUrls()) {
        bool inserted = false;
        const QList<QUrl> urls = source->urls();
        for (const QUrl& url : urls) {
            if (!url.isLocalFile())
                continue;
            QImageReader reader(url.toLocalFile());
            // Applies the orientation stored in the file, so photos taken sideways appear upright.
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            if (!image.isNull()) {
                insertImage(image);
                inserted = true;
            }
        }
        // Once a picture went in, other files in the same drop are ignored; with none, the default
        // handling takes over.
        if (inserted)
            return;
    }
    QTextEdit::insertFromMimeData(source);
}

void PasteImageEdit::insertImage(const QImage& image)
{
    if (image.isNull())
        return;
    const QUrl url(QStringLiteral("feedback://image/%1").arg(imageCounter));
    // The counter only grows, so a new picture never replaces the resource of an earlier one.
    ++imageCounter;
    document()->addResource(QTextDocument::ImageResource, url, image);

    const QSize shown = shownSize(image.size(), viewport()->width());
    QTextImageFormat format;
    format.setName(url.toString());
    format.setWidth(shown.width());
    format.setHeight(shown.height());

    QTextCursor cursor = textCursor();
    cursor.insertImage(format);
    cursor.insertBlock();
    // textCursor() returned a copy, so the caret moves below the picture only when it is set back.
    setTextCursor(cursor);
    ensureCursorVisible();
}

// Returns the pictures in reading order. One deleted from the text is left out, even if its
// resource is still stored.
QList<QImage> PasteImageEdit::images() const
{
    QList<QImage> out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            const QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QVariant resource = document()->resource(QTextDocument::ImageResource, QUrl(format.name()));
            // A fragment of several copies of the same image holds one object-replacement
            // character per copy.
            const QImage image = qvariant_cast<QImage>(resource);
            if (image.isNull())
                continue;
            for (int i = 0; i < fragment.length(); ++i)
                out.append(image);
        }
    }
    return out;
}
