#ifndef ZELVO_ABSTRACTEDITABLECONTACT_H
#define ZELVO_ABSTRACTEDITABLECONTACT_H

#include <Zelvo/backends/abstractcontact.h>

namespace Zelvo
{
/**
 * A contact record whose properties can be changed. Editability is decided by the record's
 * run-time type alone. The change reaches views through the source's monitors.
 */
class ZELVOBACKEND_EXPORT AbstractEditableContact : public AbstractContact
{
public:
    typedef QExplicitlySharedDataPointer<AbstractEditableContact> Ptr;
    typedef QList<AbstractEditableContact::Ptr> List;

    AbstractEditableContact();
    ~AbstractEditableContact() override;

    /** Returns true when the source accepted the change. */
    virtual bool setCustomProperty(const QString &key, const QVariant &value) = 0;

private:
    Q_DISABLE_COPY(AbstractEditableContact)
};

}

#endif
