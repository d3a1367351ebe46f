/*
 * Shows a combo box whose entries carry radio marks and whose closed field shows the marked entry
 * instead of the current row. The marks live in the model as check states; the delegate draws them
 * in the list, and refreshText() gathers them into the text that paintEvent() draws. A user's pick
 * only emits entryChosen(): the mark does not move until checkOnly() or uncheckAll() is called.
 */
#include "ui/CheckListCombo.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace dirvane::ui {

namespace {

// Draws each entry with a radio indicator in front of its caption.
class RadioDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        QStyle *style = item.widget ? item.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, item.widget);

        QStyleOptionButton radio;
        radio.state = QStyle::State_Enabled;
        radio.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On
                                                                             : QStyle::State_Off;
        const int side
            = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, item.widget);
        radio.rect = QRect(item.rect.left() + 3, item.rect.center().y() - side / 2, side, side);
        style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &radio, painter, item.widget);

        // With an indicator of 16 pixels the mark covers 3 to 18 from the left edge and the text
        // starts at 24.
        const QRect textRect = item.rect.adjusted(side + 8, 0, 0, 0);
        painter->setFont(item.font);
        painter->setPen(item.palette.color(
            item.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, item.text);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), 18));
        // Room for the indicator and the gaps around it, matching the side + 8 that paint() moves
        // the text by when the indicator is 16 wide.
        size.setWidth(size.width() + 24);
        return size;
    }
};

} // namespace

CheckListCombo::CheckListCombo(QWidget *parent)
    : QComboBox(parent)
    , m_model(new QStandardItemModel(this))
{
    setModel(m_model);
    auto *list = new QListView(this);
    setView(list);
    list->setItemDelegate(new RadioDelegate(list));
    // The edit part shows the checked entries, never the current row of the list.
    setCurrentIndex(-1);
    // activated comes for a user's pick, also of the row already current, and not for
    // setCurrentIndex() calls in code.
    connect(this, &QComboBox::activated, this, [this](int index) { emit entryChosen(index); });
}

void CheckListCombo::setEntries(const QStringList &entries)
{
    m_model->clear();
    for (const QString &entry : entries) {
        auto *item = new QStandardItem(entry);
        // Without ItemIsUserCheckable the view cannot toggle a mark by itself.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
        m_model->appendRow(item);
    }
    // Filling an empty combo box can make its first row current, so the current row is cleared
    // again.
    setCurrentIndex(-1);
    refreshText();
}

// An index outside the list, such as -1, matches no row and so clears all marks. The text is
// refreshed once after the loop, so listeners to textChanged() do not hear of the states in
// between.
void CheckListCombo::checkOnly(int index)
{
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_model->item(row)->setData(row == index ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    refreshText();
}

void CheckListCombo::uncheckAll()
{
    checkOnly(-1);
}

bool CheckListCombo::isChecked(int index) const
{
    // item() returns null for a row outside the model, so such an index counts as unchecked.
    const QStandardItem *item = m_model->item(index);
    return item && item->data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

int CheckListCombo::checkedIndex() const
{
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (isChecked(row))
            return row;
    return -1;
}

QString CheckListCombo::text() const
{
    return m_text;
}

void CheckListCombo::refreshText()
{
    QStringList captions;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (isChecked(row))
            captions << m_model->item(row)->text();
    const QString text = captions.join(QStringLiteral(", "));
    if (text == m_text)
        return;
    // Stored before the signal, so a slot that calls text() reads the new value.
    m_text = text;
    update();
    emit textChanged(m_text);
}

void CheckListCombo::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = m_text;
    option.currentIcon = QIcon();
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The label is drawn here rather than by the style, whose padding would push the end of the
    // longest entry ("Folder Rename - NewName OldName") under the arrow: it gets the whole room
    // up to the arrow.
    const QRect field
        = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const QRect arrow
        = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    // With the field's left at 4 and the arrow's at 100 this covers 3 to 98, ending just short of
    // the arrow.
    QRect textRect(field.left() - 1, field.top(), arrow.left() - field.left(), field.height());
    if (layoutDirection() == Qt::RightToLeft)
        textRect = QRect(arrow.right() + 2, field.top(), field.right() - arrow.right(), field.height());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::ButtonText));
    painter.setClipRect(textRect);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(m_text, Qt::ElideRight, textRect.width()));
}

} // namespace dirvane::ui
