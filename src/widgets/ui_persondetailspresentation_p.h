#ifndef ZELVO_UI_PERSONDETAILSPRESENTATION_P_H
#define ZELVO_UI_PERSONDETAILSPRESENTATION_P_H

#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QWidget>

// The header of a person details view: avatar, presence icon and name. The widgets belong
// to the form widget they were set up on; this record only points at them.
class Ui_PersonDetailsPresentation
{
public:
    QGridLayout *gridLayout = nullptr;
    QLabel *detailsLabel = nullptr;
    QLabel *avatarPixmapLabel = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QLabel *presencePixmapLabel = nullptr;
    QLabel *nameLabel = nullptr;
    QSpacerItem *verticalSpacer = nullptr;

    void setupUi(QWidget *form);
    /** The texts the header shows before a person is set. */
    void retranslateUi(QWidget *form);
};

namespace Ui
{
class PersonDetailsPresentation : public Ui_PersonDetailsPresentation
{
};
} // namespace Ui

#endif
