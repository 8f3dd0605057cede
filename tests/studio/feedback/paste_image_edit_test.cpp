// The paste image edit: images kept full size as "feedback://image/<n>" resources, shown scaled to
// the editor's width, handed back in document order; dropped files; deleted images.
#include "feedback/paste_image_edit.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

namespace {

// The editor with its mime-data entry points reachable, as a paste or a drop would call them.
class Editor : public PasteImageEdit {
public:
    using PasteImageEdit::canInsertFromMimeData;
    using PasteImageEdit::insertFromMimeData;
};

QImage filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The image formats of the document, in order.
QList<QTextImageFormat> shownImages(const QTextDocument* doc)
{
    QList<QTextImageFormat> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                out.append(it.fragment().charFormat().toImageFormat());
    return out;
}

class PasteEdit : public ::testing::Test {
protected:
    Editor edit;
    // Sizes the editor so that its viewport is `width` pixels wide.
    void viewportWidth(int width)
    {
        edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        edit.show();
        edit.resize(width + 40, 400);
        edit.resize(width + (edit.width() - edit.viewport()->width()), 400);
        ASSERT_EQ(edit.viewport()->width(), width);
    }
};

TEST_F(PasteEdit, AScreenshotIsShownScaledAndReturnedFullSize)
{
    viewportWidth(500);
    QMimeData pasted;
    pasted.setImageData(filled(1920, 1080, qRgb(200, 10, 10)));
    ASSERT_TRUE(edit.canInsertFromMimeData(&pasted));
    edit.insertFromMimeData(&pasted);
    edit.insertImage(filled(300, 200, qRgb(10, 200, 10)));

    const QList<QTextImageFormat> shown = shownImages(edit.document());
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].name(), "feedback://image/0");
    EXPECT_EQ(shown[0].width(), 476);
    EXPECT_EQ(shown[0].height(), 268);
    EXPECT_EQ(shown[1].name(), "feedback://image/1");
    EXPECT_EQ(shown[1].width(), 300); // narrower than the room: its own size

    const QList<QImage> images = edit.images();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[0].size(), QSize(1920, 1080));
    EXPECT_EQ(images[0].pixel(5, 5), qRgb(200, 10, 10));
    EXPECT_EQ(images[1].size(), QSize(300, 200));
}

TEST_F(PasteEdit, ShownSizes)
{
    EXPECT_EQ(PasteImageEdit::shownSize({1920, 1080}, 500), QSize(476, 268));
    EXPECT_EQ(PasteImageEdit::shownSize({300, 100}, 100), QSize(120, 40));   // never narrower than 120
    EXPECT_EQ(PasteImageEdit::shownSize({100, 50}, 100), QSize(100, 50));
    EXPECT_EQ(PasteImageEdit::shownSize({1000, 5}, 524), QSize(500, 3));    // 2.5 rounds away from zero
}

TEST_F(PasteEdit, ADeletedImageIsNotReturnedACopyIsReturnedAgain)
{
    viewportWidth(500);
    edit.insertImage(filled(50, 50, qRgb(1, 2, 3)));
    edit.insertImage(filled(60, 60, qRgb(4, 5, 6)));
    edit.insertImage(QImage());
    ASSERT_EQ(edit.images().size(), 2);

    // Select the first image's character and delete it.
    QTextCursor cursor(edit.document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    QList<QImage> images = edit.images();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].size(), QSize(60, 60));

    // Copy the remaining one within the editor.
    QTextCursor all(edit.document());
    all.select(QTextCursor::Document);
    const QTextDocumentFragment copy = all.selection();
    all.movePosition(QTextCursor::End);
    all.insertFragment(copy);
    images = edit.images();
    ASSERT_EQ(images.size(), 2);
    EXPECT_EQ(images[1].size(), QSize(60, 60));
}

TEST_F(PasteEdit, DroppedFilesInsertOnlyTheirImages)
{
    viewportWidth(500);
    QTemporaryDir dir;
    const QString png = dir.filePath("TS_0001.png");
    ASSERT_TRUE(filled(80, 40, qRgb(9, 9, 9)).save(png));
    const QString notes = dir.filePath("notes.txt");
    QFile f(notes);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just text");
    f.close();

    QMimeData both;
    both.setUrls({QUrl::fromLocalFile(notes), QUrl::fromLocalFile(png)});
    ASSERT_TRUE(edit.canInsertFromMimeData(&both));
    edit.insertFromMimeData(&both);
    ASSERT_EQ(edit.images().size(), 1);
    EXPECT_EQ(edit.images()[0].size(), QSize(80, 40));

    QMimeData textOnly;
    textOnly.setUrls({QUrl::fromLocalFile(notes)});
    textOnly.setText("plain words");
    edit.insertFromMimeData(&textOnly);
    EXPECT_EQ(edit.images().size(), 1);
    EXPECT_TRUE(edit.toPlainText().contains("plain words"));
}

} // namespace
