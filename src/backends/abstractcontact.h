#ifndef ZELVO_ABSTRACTCONTACT_H
#define ZELVO_ABSTRACTCONTACT_H

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QMetaType>
#include <QSharedData>
#include <QVariant>

#include <Zelvo/backends/zelvobackend_export.h>

namespace Zelvo
{
/**
 * One contact as a data source knows it, asked for its properties by key.
 *
 * Records are handled only through Ptr, which shares without copy-on-write: a source may
 * change a record in place and every holder sees it. A key that begins with "all-" asks
 * for the list of every value of the property named by the rest of the key.
 */
class ZELVOBACKEND_EXPORT AbstractContact : public QSharedData
{
public:
    typedef QExplicitlySharedDataPointer<AbstractContact> Ptr;
    typedef QList<AbstractContact::Ptr> List;

    AbstractContact();
    virtual ~AbstractContact();

    /** The value of @p key, or an invalid QVariant for a key the source does not know. */
    virtual QVariant customProperty(const QString &key) const = 0;

    static const QString NameProperty;
    static const QString EmailProperty;
    static const QString PhoneNumberProperty;
    static const QString AllPhoneNumbersProperty;
    static const QString PresenceProperty;
    static const QString PictureProperty;
    static const QString GroupsProperty;
    static const QString AllEmailsProperty;
    static const QString VCardProperty;

private:
    Q_DISABLE_COPY(AbstractContact)
};

}

Q_DECLARE_METATYPE(Zelvo::AbstractContact::Ptr)
Q_DECLARE_METATYPE(Zelvo::AbstractContact::List)

#endif
