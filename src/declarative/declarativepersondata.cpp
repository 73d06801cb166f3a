#include "declarativepersondata.h"

#include "imageprovideruri_p.h"
#include "persondata.h"

DeclarativePersonData::DeclarativePersonData(QObject *parent)
    : QObject(parent)
{
}

DeclarativePersonData::~DeclarativePersonData() = default;

QString DeclarativePersonData::personUri() const
{
    return m_id;
}

void DeclarativePersonData::setPersonUri(const QString &personUri)
{
    if (personUri == m_id) {
        return;
    }
    m_id = personUri;
    if (m_person) {
        // Not deleted at once: this may run inside the old person's own dataChanged (a QML
        // handler that switches persons), and deleting it there frees the contact monitor
        // that is still emitting. Silenced, it only waits for the event loop.
        m_person->blockSignals(true);
        m_person->deleteLater();
        m_person = nullptr;
    }
    if (!m_id.isEmpty()) {
        m_person = new Zelvo::PersonData(m_id, this);
        connect(m_person, &Zelvo::PersonData::dataChanged, this, &DeclarativePersonData::photoImageProviderUriChanged);
    }
    // Emitted one after the other rather than relayed from personChanged, so that every
    // listener, also one connected later, hears personChanged first.
    Q_EMIT personChanged();
    Q_EMIT photoImageProviderUriChanged();
}

Zelvo::PersonData *DeclarativePersonData::person() const
{
    return m_person;
}

QString DeclarativePersonData::photoImageProviderUri() const
{
    return ::photoImageProviderUri(m_id);
}
