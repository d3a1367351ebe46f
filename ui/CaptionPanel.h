#pragma once

#include <QFrame>

namespace dirvane::ui {

// A panel with a single sky-blue border and its caption drawn bold at the top centre.
class CaptionPanel : public QFrame
{
    Q_OBJECT
public:
    static constexpr QRgb borderColor = 0xFFA6CAF0; // red 166, green 202, blue 240

    explicit CaptionPanel(const QString &caption = {}, QWidget *parent = nullptr);
    QString caption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_caption;
};

} // namespace dirvane::ui
