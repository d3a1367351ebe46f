#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>
#include <functional>

namespace dirvane::ui {

// The picture that closes the About box: a button to the keyboard (Space or Enter when it has the
// focus) and to assistive technology.
class ClosePicture : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    // What a click, the keyboard and a screen reader's "press" do.
    void press() { emit pressed(); }

signals:
    void pressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The program's web address, shown on the About box's link without its scheme.
QString webAddress();

// The About box: name and version, a one-line description, the maker line, the web link and two
// pictures; the round picture at the bottom closes it, the copyright and the licence
// stand beside it.
class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);

    // How the link hands its address to the desktop; tests replace it.
    using UrlOpener = std::function<void(const QUrl &)>;
    static void setUrlOpener(UrlOpener opener);

    QLabel *Comments() const { return m_comments; }
    QLabel *image3() const { return m_image3; }

    void CommentsClick(QObject *sender);
    void CommentsMouseMove();
    void CommentsMouseLeave();
    void image3MouseEnter();
    void image3MouseLeave();
    void image3Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QLabel *m_comments = nullptr;
    ClosePicture *m_image3 = nullptr;
    bool m_image3Pressed = false; // moved by its hover offset
};

} // namespace dirvane::ui
