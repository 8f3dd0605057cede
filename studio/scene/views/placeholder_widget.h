#pragma once
// The view host's empty-state page: a dim perspective grid with the product name and a hint
// of what to do first.

#include <QString>
#include <QWidget>

class PlaceholderWidget : public QWidget
{
public:
    explicit PlaceholderWidget(const QString& message, QWidget* parent = nullptr);
    ~PlaceholderWidget() override;

    QString message() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_message;
};
