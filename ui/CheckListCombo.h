#pragma once

#include <QComboBox>

class QStandardItemModel;

namespace dirvane::ui {

// A drop-down list whose entries carry round check marks, in radio mode: at most one entry is
// checked, and the edit part shows the checked entries' captions joined by ", ". Choosing an entry
// in the drop-down asks for it through entryChosen; the owner decides and checks it with
// checkOnly (so the program and the user go the same way).
class CheckListCombo : public QComboBox
{
    Q_OBJECT
public:
    explicit CheckListCombo(QWidget *parent = nullptr);

    void setEntries(const QStringList &entries);
    // Makes the entry at index the only checked one; an index outside the list unchecks all.
    void checkOnly(int index);
    void uncheckAll();
    bool isChecked(int index) const;
    int checkedIndex() const;
    // The edit part's text.
    QString text() const;

signals:
    // The user picked the entry at index in the drop-down.
    void entryChosen(int index);
    // The edit part's text changed.
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshText();

    QStandardItemModel *m_model = nullptr;
    QString m_text;
};

} // namespace dirvane::ui
