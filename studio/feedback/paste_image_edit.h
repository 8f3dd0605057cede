#pragma once
// The feedback description editor: rich text into which screenshots are pasted (Ctrl+V) or image
// files dropped. Each image lives in the document at full size as the resource
// "feedback://image/<n>" and is shown scaled to the editor's width; `images` hands the full-size
// images back in document order, one per image still in the text (a copy counts again, a deleted
// one not at all).

#include <QImage>
#include <QList>
#include <QTextEdit>

class PasteImageEdit : public QTextEdit {
public:
    explicit PasteImageEdit(QWidget* parent = nullptr);
    ~PasteImageEdit() override;

    void insertImage(const QImage& image);
    QList<QImage> images() const;

    // The size an image is shown at in a viewport of that width.
    static QSize shownSize(const QSize& image, int viewportWidth);

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    int imageCounter = 0;
};
