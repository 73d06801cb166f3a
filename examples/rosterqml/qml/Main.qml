import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.impl 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import QtQml.Models 2.15
import org.vantle.zelvo 1.0

// Every person of every source in a searchable grid, the details of the person clicked, that
// person's actions, and a mode that collects persons to merge. Contact values are shown as
// plain text throughout: Controls 2 would otherwise render any markup a contact carries.
ApplicationWindow {
    id: window
    width: 640
    height: 480
    visible: true
    title: "rosterqml"

    PersonsModel {
        id: people
        objectName: "people"
    }

    PersonsSortFilterProxyModel {
        id: filteredPeople
        objectName: "filteredPeople"
        sourceModel: people
        sortRole: PersonsModel.FormattedNameRole
        sortCaseSensitivity: Qt.CaseInsensitive
        filterRole: PersonsModel.FormattedNameRole
        filterCaseSensitivity: Qt.CaseInsensitive
        // A text that is no valid regular expression is matched literally.
        filterPattern: searchField.text
        dynamicSortFilter: true
        // Sorted once the first load is in: a sorted proxy would place every arriving row on its own.
        Component.onCompleted: sortInBackground(0)
    }

    ListModel {
        id: toMergeItems
        objectName: "toMergeItems"

        function uriIndex(uri) {
            for (var i = 0; i < count; ++i) {
                if (get(i).uri === uri)
                    return i
            }
            return -1
        }
        function addUri(uri, name) {
            if (uriIndex(uri) < 0)
                append({ "uri": uri, "name": name })
        }
        function indexes() {
            var uris = []
            for (var i = 0; i < count; ++i)
                uris.push(get(i).uri)
            return people.indexesForUris(uris)
        }
        function removeUri(uri) {
            var i = uriIndex(uri)
            if (i >= 0)
                remove(i)
        }
    }

    PersonActions {
        id: personActions
        objectName: "personActions"
    }

    // The person shown in the details pane.
    PersonData {
        id: shownPerson
        personUri: contactItem.shownUri
    }

    RowLayout {
        id: topRow
        anchors.left: parent.left
        anchors.right: contactItem.left
        anchors.top: parent.top
        anchors.margins: 4

        CheckBox {
            id: areWeMerging
            objectName: "areWeMerging"
            text: "Merging"
            onCheckedChanged: toMergeItems.clear()
        }
        TextField {
            id: searchField
            objectName: "searchField"
            Layout.fillWidth: true
            focus: true
            placeholderText: "Search"
            selectByMouse: true
        }
        Label {
            id: mergeLabel
        }
    }

    GridView {
        id: view
        objectName: "view"
        anchors.left: parent.left
        anchors.right: contactItem.left
        anchors.top: topRow.bottom
        anchors.bottom: parent.bottom
        clip: true
        cellWidth: 100
        cellHeight: 100
        model: filteredPeople
        ScrollBar.vertical: ScrollBar {}

        delegate: ItemDelegate {
            id: cell
            objectName: "cell:" + model.personUri
            width: view.cellWidth - 5
            height: view.cellHeight
            clip: true
            highlighted: contactItem.contactData !== undefined && contactItem.contactData.personUri === model.personUri
            padding: 2

            contentItem: ColumnLayout {
                spacing: 2
                // Asked for only when the person has a picture: the provider has none to give
                // otherwise, and the image would report every such person as a failed load.
                // The URI is read first so that the binding is evaluated again at each change of
                // the person: a picture may be decoded only after the first look.
                PersonData {
                    id: cellPerson
                    personUri: model.personUri
                }
                Image {
                    id: avatar
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    source: cellPerson.photoImageProviderUri && cellPerson.person && cellPerson.person.contactCustomProperty("picture")
                            ? cellPerson.photoImageProviderUri : ""
                    sourceSize.width: 96
                    fillMode: Image.PreserveAspectFit
                    asynchronous: false
                    cache: false
                }
                Label {
                    Layout.fillWidth: true
                    Layout.fillHeight: avatar.status !== Image.Ready
                    visible: avatar.status !== Image.Ready
                    text: model.display === undefined ? "" : model.display
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    elide: Text.ElideMiddle
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }

            onClicked: {
                contactItem.show(model.personUri)
                personActions.personUri = model.personUri
                if (areWeMerging.checked)
                    toMergeItems.addUri(model.personUri, model.display)
            }
        }
    }

    Flickable {
        id: contactItem
        objectName: "contactItem"
        anchors.right: parent.right
        anchors.top: parent.top
        height: parent.height
        width: parent.width / 2
        contentHeight: details.height + 10
        clip: true
        ScrollBar.vertical: ScrollBar {}

        // The role values of the person clicked last, read afresh whenever the model
        // changes; undefined before the first click and once the person has gone.
        property string shownUri: ""
        property var contactData: undefined

        function show(uri) {
            shownUri = uri
            refresh()
        }
        function refresh() {
            var found = shownUri === "" ? [] : people.indexesForUris([shownUri])
            if (found.length === 0) {
                contactData = undefined
                return
            }
            var index = found[0]
            var contacts = []
            for (var row = 0; row < people.rowCount(index); ++row)
                contacts.push(people.data(people.index(row, 0, index), PersonsModel.ContactUriRole))
            contactData = {
                "display": people.data(index, PersonsModel.FormattedNameRole),
                "name": people.data(index, PersonsModel.NameRole),
                "personUri": people.data(index, PersonsModel.PersonUriRole),
                "uri": people.data(index, PersonsModel.UriRole),
                "contactsCount": people.data(index, PersonsModel.ContactsCountRole),
                "phoneNumber": people.data(index, PersonsModel.PhoneNumberRole),
                "emails": shownPerson.person ? shownPerson.person.contactCustomProperty("all-email") : undefined,
                "contacts": contacts,
                "index": index.row
            }
        }

        Connections {
            target: people
            function onRowsInserted() { contactItem.refresh() }
            function onRowsRemoved() { contactItem.refresh() }
            function onDataChanged() { contactItem.refresh() }
        }
        Connections {
            target: shownPerson
            function onPersonChanged() { contactItem.refresh() }
        }

        Column {
            id: details
            x: 5
            y: 5
            width: contactItem.width - 10
            spacing: 5

            Column {
                width: parent.width
                spacing: 5
                visible: toMergeItems.count > 0

                Label {
                    text: "Contacts To Merge:"
                }
                Repeater {
                    model: toMergeItems
                    Label {
                        width: parent.width
                        text: model.name + " - " + model.uri
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                    }
                }
                Button {
                    objectName: "mergeButton"
                    text: "Merge!"
                    // The list stays when the store refuses, so the user can see what failed.
                    onClicked: {
                        if (people.createPersonFromIndexes(toMergeItems.indexes()) !== "")
                            toMergeItems.clear()
                    }
                }
                Rectangle {
                    width: parent.width
                    height: 1
                    color: "#888"
                }
            }

            RowLayout {
                width: parent.width
                spacing: 8
                Image {
                    objectName: "contactPicture"
                    Layout.preferredWidth: 64
                    Layout.preferredHeight: 64
                    sourceSize.width: 64
                    sourceSize.height: 64
                    fillMode: Image.PreserveAspectFit
                    cache: false
                    // The person's own picture, else the library's default avatar.
                    source: !contactItem.contactData ? ""
                                                     : shownPerson.photoImageProviderUri && shownPerson.person
                                                       && shownPerson.person.contactCustomProperty("picture")
                                                       ? shownPerson.photoImageProviderUri
                                                       : "qrc:/org.vantle.zelvo/pixmaps/dummy_avatar.png"
                }
                Label {
                    objectName: "contactName"
                    Layout.fillWidth: true
                    text: contactItem.contactData && contactItem.contactData.display !== undefined ? contactItem.contactData.display : ""
                    textFormat: Text.PlainText
                    font.bold: true
                    font.pixelSize: 18
                    wrapMode: Text.Wrap
                }
            }

            Label {
                id: contactText
                objectName: "contactText"
                width: parent.width
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                text: {
                    var data = contactItem.contactData
                    if (!data)
                        return ""
                    var lines = []
                    for (var key in data) {
                        var value = data[key]
                        if (value === null || value === undefined)
                            value = "null"
                        else if (Array.isArray(value) || typeof value === "object")
                            value = Array.prototype.join.call(value, ", ")
                        lines.push(key + ": " + value)
                    }
                    return lines.join("\n")
                }
            }

            Flow {
                width: parent.width
                spacing: 4
                Repeater {
                    model: personActions
                    Button {
                        id: actionButton
                        text: model.display
                        icon.name: model.iconName
                        onClicked: personActions.triggerAction(index)
                        contentItem: RowLayout {
                            spacing: actionButton.spacing
                            IconImage {
                                name: actionButton.icon.name
                                visible: name !== ""
                                sourceSize.width: 22
                                sourceSize.height: 22
                            }
                            Label {
                                text: actionButton.text
                                textFormat: Text.PlainText
                                color: actionButton.palette.buttonText
                            }
                        }
                    }
                }
            }

            Button {
                id: unmergeButton
                objectName: "unmergeButton"
                text: "Unmerge"
                visible: contactItem.contactData !== undefined && contactItem.contactData.contactsCount > 1
                onClicked: {
                    unmergeLoader.sourceComponent = unmergeDialogComponent
                    unmergeLoader.item.open()
                }
            }
        }
    }

    Loader {
        id: unmergeLoader
        anchors.centerIn: parent
    }

    Component {
        id: unmergeDialogComponent

        Dialog {
            id: dialog
            objectName: "unmergeDialog"
            property string name: contactItem.contactData ? contactItem.contactData.name : ""
            property int index: contactItem.contactData ? contactItem.contactData.index : -1
            property string uri: contactItem.contactData ? contactItem.contactData.uri : ""
            // Ticked contact URIs; kept here, since the list may drop delegates scrolled away.
            property var ticked: ({})

            modal: true
            anchors.centerIn: parent
            parent: Overlay.overlay
            title: qsTr("Unmerging %1").arg(name)
            header: Label {
                objectName: "unmergeTitle"
                text: dialog.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.bold: true
                padding: 12
            }
            footer: DialogButtonBox {
                Button {
                    objectName: "confirmUnmerge"
                    text: "Unmerge"
                    DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                }
                Button {
                    text: "Cancel"
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
            }

            contentItem: ListView {
                implicitWidth: 500
                implicitHeight: 200
                clip: true
                model: DelegateModel {
                    id: contactRows
                    model: dialog.index < 0 ? null : people
                    rootIndex: dialog.index < 0 ? people.index(-1, 0) : people.index(dialog.index, 0)
                    delegate: CheckDelegate {
                        id: row
                        objectName: "unmergeRow:" + model.contactUri
                        width: ListView.view.width
                        property string contactUri: model.contactUri
                        text: model.display + " - " + model.contactUri
                        checked: dialog.ticked[contactUri] === true
                        onToggled: {
                            var ticked = dialog.ticked
                            ticked[contactUri] = checked
                            dialog.ticked = ticked
                        }
                        contentItem: Label {
                            text: row.text
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            rightPadding: row.indicator.width + row.spacing
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }

            // Collected first: each unmerge changes the rows being walked, and the values above.
            onAccepted: {
                var personUri = uri
                var chosen = []
                for (var contactUri in ticked) {
                    if (ticked[contactUri])
                        chosen.push(contactUri)
                }
                for (var i = 0; i < chosen.length; ++i)
                    people.unmerge(chosen[i], personUri)
                unmergeLoader.sourceComponent = undefined
            }
            onRejected: unmergeLoader.sourceComponent = undefined
        }
    }
}
