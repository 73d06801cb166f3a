#ifndef ZELVO_PERSONSMODEL_H
#define ZELVO_PERSONSMODEL_H

#include <QAbstractItemModel>

#include <Zelvo/zelvo_export.h>

namespace Zelvo
{
class PersonsModelPrivate;

/**
 * Every contact of every data source, grouped into persons.
 *
 * A two-level tree with one column: each top-level row is a person, its children are the
 * person's contacts. The model follows the sources' monitors and every merge and unmerge
 * made through the person store, in this process or another one. It is read-only.
 */
class ZELVO_EXPORT PersonsModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY modelInitialized)
public:
    enum Role
    {
        FormattedNameRole = Qt::DisplayRole,
        PhotoRole = Qt::DecorationRole,
        PersonUriRole = Qt::UserRole,
        PersonVCardRole,
        ContactsVCardRole,
        GroupsRole,
        PhoneNumberRole,
        PhotoImageProviderUri,
        /** The name again, under the role name "name". */
        NameRole,
        /** The person URI again, under the role name "uri". */
        UriRole,
        /** The number of the person's contacts (on a contact row too), "contactsCount". */
        ContactsCountRole,
        /** A contact row's own contact URI, "contactUri"; invalid on a person row. */
        ContactUriRole,
        UserRole = Qt::UserRole + 0x1000,
    };
    Q_ENUM(Role)

    explicit PersonsModel(QObject *parent = nullptr);
    ~PersonsModel() override;

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    /** Without counting: a person row has a contact while it is there, a contact row has none. */
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    /** The top-level index of the person, or an invalid index when it has no row. */
    QModelIndex indexForPersonUri(const QString &personUri) const;

    /** True once every data source has finished its first load. */
    bool isInitialized() const;

    /** data() of top-level row @p row, for QML; invalid for a row that does not exist. */
    Q_INVOKABLE QVariant get(int row, int role) const;

    /**
     * The top-level indexes of the persons @p uris names, in that order. A contact URI stands
     * for the person it belongs to; a URI without a row is left out.
     */
    Q_INVOKABLE QModelIndexList indexesForUris(const QStringList &uris) const;

    /**
     * Merges the persons at @p indexes (indexes of this model; a contact row stands for its
     * person) through the person store. Returns the person URI, or an empty string when
     * nothing was merged, for example with fewer than two distinct persons.
     */
    Q_INVOKABLE QString createPersonFromIndexes(const QModelIndexList &indexes);

    /**
     * Takes the contact @p contactUri out of the person @p personUri through the person store.
     * Refuses, with a warning and false, when the contact does not belong to that person: so
     * a person URI given by mistake never dissolves the whole person.
     */
    Q_INVOKABLE bool unmerge(const QString &contactUri, const QString &personUri);

    /** The record's answer for @p key: the contact's for a contact row, the merged one for a person row. */
    QVariant contactCustomProperty(const QModelIndex &index, const QString &key) const;

Q_SIGNALS:
    /** Every data source has finished its first load; @p success is false if one of them failed. */
    void modelInitialized(bool success);

private:
    friend class PersonsSortFilterProxyModel; // sorts by the names the rows keep
    friend class PersonsSortFilterProxyModelPrivate;
    Q_DISABLE_COPY(PersonsModel)
    PersonsModelPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(PersonsModel)
};

}

#endif
