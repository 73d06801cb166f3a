/*
 * Builds and refills a widget that shows one person as a lasting header over a form of detail
 * rows. The constructor sets up the header and collects the field factories, built-in ones first
 * and then plug-ins. setPerson() stores the person, connects to its change and destruction signals
 * and calls reload(), which those signals trigger again later. reload() discards the old form,
 * updates the header and asks each factory in turn for a widget. The header's labels live as long
 * as the view, while a form lasts only until the next reload().
 */
#include "persondetailsview.h"

#include <QFormLayout>
#include <QIcon>
#include <QPointer>
#include <QSet>
#include <QVBoxLayout>

#include "abstractfieldwidgetfactory.h"
#include "corefieldsplugin_p.h"
#include "emaildetailswidget_p.h"
#include "persondata.h"
#include "ui_persondetailspresentation_p.h"
#include "vlocalizedstring.h"
#include "vpluginfactory.h"
#include "vpluginmetadata.h"
#include "zelvowidgets_debug.h"

namespace
{
// Caps the header's height and the avatar label, and is the box the photo is scaled into, so all
// three change together.
constexpr int avatarSide = 96;
constexpr int presenceSide = 32;

// Contact data comes from outside; a label left to guess would render "<img src=...>" and
// read whatever file it names.
QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Instantiates what findPlugins() returns, in that order, and leaves out those that fail to load.
// The factories are created without a parent, so the caller has to delete them.
QList<Zelvo::AbstractFieldWidgetFactory *> loadFieldPlugins()
{
    // Every view looks the plug-ins up, but a broken one is worth one message per process.
    static QSet<QString> reported;
    QList<Zelvo::AbstractFieldWidgetFactory *> factories;
    const QVector<VPluginMetaData> plugins = VPluginMetaData::findPlugins(QStringLiteral("zelvo/widgets"));
    for (const VPluginMetaData &plugin : plugins) {
        const auto result = VPluginFactory::instantiatePlugin<Zelvo::AbstractFieldWidgetFactory>(plugin);
        if (result) {
            factories.append(result.plugin);
        } else if (!reported.contains(plugin.fileName())) {
            reported.insert(plugin.fileName());
            qCWarning(ZELVO_WIDGETS_LOG) << "Skipping a field widget plug-in:" << result.errorText;
        }
    }
    return factories;
}
} // namespace

// The grid puts the avatar in column 0 across rows 0 to 3, the presence icon in column 1 and the
// texts in column 2. Expanding spacers in column 3 and row 2 take the spare room.
void Ui_PersonDetailsPresentation::setupUi(QWidget *form)
{
    if (form->objectName().isEmpty()) {
        form->setObjectName(QStringLiteral("PersonDetailsPresentation"));
    }
    form->setMaximumSize(QWIDGETSIZE_MAX, avatarSide);

    gridLayout = new QGridLayout(form);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);

    detailsLabel = plainLabel(form);
    detailsLabel->setObjectName(QStringLiteral("detailsLabel"));
    gridLayout->addWidget(detailsLabel, 1, 2, 1, 1);

    avatarPixmapLabel = new QLabel(form);
    avatarPixmapLabel->setObjectName(QStringLiteral("avatarPixmapLabel"));
    QSizePolicy avatarPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    avatarPolicy.setHorizontalStretch(0);
    avatarPolicy.setVerticalStretch(0);
    avatarPolicy.setHeightForWidth(avatarPixmapLabel->sizePolicy().hasHeightForWidth());
    avatarPixmapLabel->setSizePolicy(avatarPolicy);
    avatarPixmapLabel->setMinimumSize(0, 0);
    avatarPixmapLabel->setMaximumSize(avatarSide, avatarSide);
    gridLayout->addWidget(avatarPixmapLabel, 0, 0, 4, 1);

    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout->addItem(horizontalSpacer, 0, 3, 1, 1);

    presencePixmapLabel = new QLabel(form);
    presencePixmapLabel->setObjectName(QStringLiteral("presencePixmapLabel"));
    presencePixmapLabel->setMaximumSize(64, 64);
    gridLayout->addWidget(presencePixmapLabel, 0, 1, 1, 1);

    nameLabel = plainLabel(form);
    nameLabel->setObjectName(QStringLiteral("nameLabel"));
    gridLayout->addWidget(nameLabel, 0, 2, 1, 1);

    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    gridLayout->addItem(verticalSpacer, 2, 2, 1, 1);

    retranslateUi(form);
    QMetaObject::connectSlotsByName(form);
}

void Ui_PersonDetailsPresentation::retranslateUi(QWidget *form)
{
    Q_UNUSED(form)
    detailsLabel->setText(QString());
    // i18n: shown where the person's picture goes, until there is one.
    avatarPixmapLabel->setText(vi18nd("zelvo5", "Avatar").toString());
    presencePixmapLabel->setText(QString());
    nameLabel->setText(QString());
}

namespace Zelvo
{
class PersonDetailsViewPrivate
{
public:
    ~PersonDetailsViewPrivate()
    {
        delete m_personDetailsPresentation;
        qDeleteAll(m_plugins);
    }

    // Turns null by itself when the person is destroyed, so it can be tested before use.
    QPointer<PersonData> m_person;
    Ui::PersonDetailsPresentation *m_personDetailsPresentation = nullptr;
    QWidget *m_mainWidget = nullptr;
    QList<AbstractFieldWidgetFactory *> m_plugins;

    QVBoxLayout *m_layout = nullptr;
    // For the warning once the person is gone and cannot be asked any more.
    QString m_personUri;
    // A lambda cannot be named in a later disconnect(), so the handle is kept.
    QMetaObject::Connection m_destroyedConnection;
};

PersonDetailsView::PersonDetailsView(QWidget *parent)
    : QWidget(parent)
    , d_ptr(new PersonDetailsViewPrivate)
{
    Q_D(PersonDetailsView);
    d->m_layout = new QVBoxLayout(this);
    d->m_mainWidget = new QWidget(this);

    // Needs no parent here: addWidget() below gives it to the view, whose layout this is.
    auto *header = new QWidget;
    d->m_personDetailsPresentation = new Ui::PersonDetailsPresentation;
    d->m_personDetailsPresentation->setupUi(header);

    d->m_layout->addWidget(header);
    d->m_layout->addWidget(d->m_mainWidget);
    // Soaks up spare height so that header and rows stay at the top.
    d->m_layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Fixed, QSizePolicy::Expanding));

    d->m_plugins << new CoreFieldsPlugin(QStringLiteral("name")) << new CoreFieldsPlugin(QStringLiteral("all-email")) << new EmailFieldsPlugin;
    d->m_plugins << loadFieldPlugins();
}

PersonDetailsView::~PersonDetailsView()
{
    Q_D(PersonDetailsView);
    // The person may outlive the view; it must not call back into a half-destroyed one.
    if (d->m_person) {
        disconnect(d->m_person, nullptr, this, nullptr);
    }
    delete d_ptr;
}

void PersonDetailsView::setPerson(PersonData *person)
{
    Q_D(PersonDetailsView);
    // Without this, setting the same person twice would run reload() twice for each change.
    if (d->m_person) {
        disconnect(d->m_person, &PersonData::dataChanged, this, &PersonDetailsView::reload);
    }
    disconnect(d->m_destroyedConnection);

    d->m_person = person;
    if (!person) {
        qCWarning(ZELVO_WIDGETS_LOG) << "PersonDetailsView::setPerson: no person given; the view is cleared";
        d->m_personUri.clear();
        reload();
        return;
    }
    d->m_personUri = person->personUri();
    connect(person, &PersonData::dataChanged, this, &PersonDetailsView::reload);
    d->m_destroyedConnection = connect(person, &QObject::destroyed, this, [this]() {
        Q_D(PersonDetailsView);
        qCWarning(ZELVO_WIDGETS_LOG) << "The person" << d->m_personUri << "was destroyed while a details view showed it; the view is cleared";
        d->m_person.clear();
        reload();
    });
    reload();
}

void PersonDetailsView::reload()
{
    Q_D(PersonDetailsView);

    // Rows hold pointers into the old form; they go together once control is back in the
    // event loop, which also lets a slot of one of them finish first.
    const int index = d->m_layout->indexOf(d->m_mainWidget);
    // takeAt() hands over the layout item, which is ours to delete; the widget in it is not
    // deleted with it. The index is 1, between header and spacer, and the new form goes back
    // there.
    delete d->m_layout->takeAt(index);
    // Deletion waits for the event loop, so the old form is hidden until then.
    d->m_mainWidget->hide();
    d->m_mainWidget->deleteLater();

    d->m_mainWidget = new QWidget(this);
    d->m_layout->insertWidget(index, d->m_mainWidget);
    auto *form = new QFormLayout(d->m_mainWidget);
    form->setSpacing(4);

    Ui::PersonDetailsPresentation *header = d->m_personDetailsPresentation;
    PersonData *person = d->m_person.data();
    if (!person) {
        // A QLabel holds either a picture or a text, so the texts set by retranslateUi() must come
        // after the pixmaps.
        header->avatarPixmapLabel->setPixmap(QPixmap());
        header->presencePixmapLabel->setPixmap(QPixmap());
        header->retranslateUi(header->avatarPixmapLabel->parentWidget());
        return;
    }

    // Fits the photo inside 96 by 96 without distortion: 200 by 100 becomes 96 by 48, and a
    // smaller photo is enlarged.
    header->avatarPixmapLabel->setPixmap(person->photo().scaled(avatarSide, avatarSide, Qt::KeepAspectRatio, Qt::FastTransformation));
    header->presencePixmapLabel->setPixmap(QIcon::fromTheme(person->presenceIconName()).pixmap(presenceSide, presenceSide, QIcon::Normal, QIcon::Off));
    header->nameLabel->setText(person->name());

    const QString personUri = person->personUri();
    for (const AbstractFieldWidgetFactory *factory : qAsConst(d->m_plugins)) {
        const QString caption = factory->label() + QLatin1Char(':');
        QWidget *widget = nullptr;
        {
            // Lives only inside this block, so the created widget must not hold on to the
            // reference it was built from.
            const PersonData current(personUri);
            widget = factory->createDetailsWidget(current, this);
        }
        // A factory may return null; it then gets neither caption nor row.
        if (!widget) {
            continue;
        }
        QFont font = widget->font();
        font.setWeight(QFont::Bold);
        widget->setFont(font);
        QLabel *captionLabel = plainLabel(this);
        captionLabel->setText(caption);
        // Reparents both widgets from the view to the form's widget, so the next reload() removes
        // them along with it.
        form->addRow(captionLabel, widget);
    }
}
} // namespace Zelvo
