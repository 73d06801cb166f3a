#include "mergedelegate.h"

#include <QAbstractItemView>
#include <QIcon>
#include <QLabel>
#include <QPainter>

#include "match.h"
#include "mergedialog.h"
#include "personsmodel.h"
#include "platform/vlocalizedstring.h"

using namespace Zelvo;

const QSize MergeDelegate::s_arrowSize(15, 15);
const QSize MergeDelegate::s_decorationSize(35, 35);

namespace
{
// Five avatars fill the right half of a row of the dialog's width; more would spill out.
const int s_maximumFaces = 5;
const int s_faceSpacing = 5;

struct Arrows
{
    QIcon extend;
    QIcon contract;
};

const Arrows &arrows()
{
    // Looked up once; a theme without the arrows leaves the icons null, and the base delegate
    // then draws the style's own branch indicators instead.
    static const Arrows icons{QIcon::fromTheme(QStringLiteral("arrow-right")), QIcon::fromTheme(QStringLiteral("arrow-down"))};
    return icons;
}

QIcon iconOf(const QVariant &decoration)
{
    switch (decoration.userType()) {
    case QMetaType::QIcon:
        return decoration.value<QIcon>();
    case QMetaType::QPixmap:
        return QIcon(decoration.value<QPixmap>());
    case QMetaType::QImage:
        return QIcon(QPixmap::fromImage(decoration.value<QImage>()));
    default:
        return decoration.value<QIcon>();
    }
}

QString reasonText(Match::MatchReason reason, const QString &fallback)
{
    switch (reason) {
    case Match::NameMatch:
        return vi18ndc("zelvo5", "merge reason", "Name").toString();
    case Match::EmailMatch:
        return vi18ndc("zelvo5", "merge reason", "E-mail").toString();
    case Match::PhoneMatch:
        return vi18ndc("zelvo5", "merge reason", "Phone number").toString();
    }
    return fallback;
}

// What matched, as the duplicates program prints it: the group's values, then the duplicate's.
QString matchedValues(const Match &match)
{
    const auto recordA = match.indexA.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
    const auto recordB = match.indexB.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
    QStringList valuesA;
    QStringList valuesB;
    for (Match::MatchReason reason : match.reasons) {
        valuesA.append(Match::matchValue(reason, recordA));
        valuesB.append(Match::matchValue(reason, recordB));
    }
    return valuesA.join(QLatin1String(", ")) + QLatin1String(" // ") + valuesB.join(QLatin1String(", "));
}
}

MergeDelegate::MergeDelegate(QAbstractItemView *view)
    : VExtendableItemDelegate(view)
{
    const Arrows &icons = arrows();
    setContractPixmap(icons.contract.pixmap(s_arrowSize, QIcon::Normal, QIcon::Off));
    setExtendPixmap(icons.extend.pixmap(s_arrowSize, QIcon::Normal, QIcon::Off));
}

MergeDelegate::~MergeDelegate() = default;

QSize MergeDelegate::pictureSize()
{
    return s_decorationSize;
}

void MergeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    VExtendableItemDelegate::paint(painter, option, index);

    // The row part only: neither avatars nor the line reach into the unfolded label or the next row.
    // The same height the base class gives the row, even before the label has its geometry.
    QRect row = rowRect(option, index);
    row.setLeft(option.rect.left());
    row.setRight(option.rect.right());
    painter->save();
    painter->setClipRect(row, Qt::IntersectClip);

    const QAbstractItemModel *model = index.model();
    const int facesRows = model ? qMin(model->rowCount(index), s_maximumFaces) : 0;
    const int midWidth = option.rect.width() / 2;
    for (int i = 0; i < facesRows; ++i) {
        const QModelIndex child = model->index(i, 0, index);
        const QPixmap pixmap = iconOf(child.data(Qt::DecorationRole)).pixmap(s_decorationSize, QIcon::Normal, QIcon::Off);
        // The list's rows start at x = 0, so the avatars are placed from there.
        painter->drawPixmap(QPoint(midWidth + i * (s_decorationSize.width() + s_faceSpacing), option.rect.top()), pixmap);
    }

    const QPalette::ColorGroup group
        = option.state & QStyle::State_Enabled ? (option.state & QStyle::State_Active ? QPalette::Normal : QPalette::Inactive) : QPalette::Disabled;
    painter->setPen(option.palette.color(group, QPalette::Window));
    const int x = option.rect.left() + midWidth - 35;
    painter->drawLine(x, row.bottom() - 5, x, row.top() + 5);
    painter->restore();
}

QWidget *MergeDelegate::buildMultipleLineLabel(const QModelIndex &idx)
{
    QString text;
    const QAbstractItemModel *model = idx.model();
    const int rows = model ? model->rowCount(idx) : 0;
    const QString separator = vi18ndc("zelvo5", "reasons join", ", ").toString();
    for (int i = 0; i < rows; ++i) {
        const QModelIndex child = model->index(i, 0, idx);
        const Match match = child.data(MergeDialog::MergeReasonRole).value<Match>();
        const QString name = match.indexB.data(Qt::DisplayRole).toString();
        const QStringList fallbacks = match.matchReasons();
        QStringList reasons;
        for (int r = 0; r < match.reasons.size(); ++r) {
            reasons.append(reasonText(match.reasons.at(r), fallbacks.value(r)));
        }
        // The label is rich text: names and values are the user's data and must not become markup.
        text += vi18ndc("zelvo5", "name: merge reasons", "%1: %2").subs(name.toHtmlEscaped()).subs(reasons.join(separator).toHtmlEscaped()).toString();
        if (!match.reasons.isEmpty()) {
            text += QLatin1String("<br/><small>") + matchedValues(match).toHtmlEscaped() + QLatin1String("</small>");
        }
        text += QLatin1String("<p/>");
    }

    auto *label = new QLabel(qobject_cast<QWidget *>(parent()));
    label->setTextFormat(Qt::RichText);
    label->setText(text);
    label->setAlignment(Qt::AlignRight);
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return label;
}

void MergeDelegate::onSelectedContactsChanged(const QItemSelection &now, const QItemSelection &old)
{
    const QModelIndexList lost = old.indexes();
    if (!lost.isEmpty() && isExtended(lost.constFirst())) {
        contractItem(lost.constFirst());
    }
    const QModelIndexList gained = now.indexes();
    if (!gained.isEmpty()) {
        extendItem(buildMultipleLineLabel(gained.constFirst()), gained.constFirst());
    }
}

void MergeDelegate::onClickContactParent(const QModelIndex &parent)
{
    if (isExtended(parent)) {
        contractItem(parent);
    } else {
        onSelectedContactsChanged(QItemSelection(parent, parent), QItemSelection());
    }
}
