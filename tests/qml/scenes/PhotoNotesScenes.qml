import QtQuick 2.15

// The photo notes scene over a downloaded project with its photos (screenshot.sh --server
// --project DEMO0 --photos): "photonotes" opens the first node photo whose file is there,
// draws a "PTE" point with a text and a dashed line on it, leaves the notes page (which
// stores them) and opens it again, so the picture shows the notes as read back.
QtObject {
    id: scenes

    property var window: null

    // {node, code, path} of the first node photo with a file, or null.
    function firstNodePhoto() {
        for (var id = 1; id <= 5000; ++id) {
            var node = ediDb.getNttCode(0, id);
            if (node === "" || ediDb.countNodePhotos(node) === 0)
                continue;
            var photos = ediDb.getAttachList("node_photos", node);
            for (var i = 0; i < photos.length; ++i) {
                var path = ediDb.getPhotoPath(photos[i].code, "node_photos");
                if (path !== "")
                    return { node: node, code: photos[i].code, path: path };
            }
        }
        return null;
    }

    function drawNotes(page) {
        var map = page.mapItem;
        var centre = map.getCenter();
        var w = centre.x * 2, h = centre.y * 2; // the photo is fitted around its centre
        page.setMode(0);
        page.runCommand(1); // "Crea" at the centre
        page.panel.notesText.text = "PTE 24 fibre";
        page.panel.typeList.currentIndex = 1; // "PTE"
        page.panel.save();
        page.setMode(1);
        page.runCommand(1); // "Crea": a new line
        map.editAddPoint(0, w * 0.15, h * 0.25);
        map.editAddPoint(0, w * 0.45, h * 0.35);
        map.editAddPoint(0, w * 0.85, h * 0.3);
        page.runCommand(2); // "Salva"
        page.panel.typeList.currentIndex = 0; // "Definito dall'utente"
        page.panel.colorList.currentIndex = 5; // red
        page.panel.sizeList.currentIndex = 2; // spessa
        page.panel.shapeList.currentIndex = 1; // tratteggio
        page.panel.save();
        page.panel.visible = false;
        page.setMode(0);
    }

    function run(name) {
        if (name !== "photonotes")
            return false;
        // The save reminder counts from now: none over the picture.
        ediDb.setMetadata("dt_sync_alert", Qt.formatDateTime(new Date(), window.dbTimeFormat));
        var photo = firstNodePhoto();
        if (!photo) {
            console.warn("photonotes: no node photo with a file; download with --photos");
            return true;
        }
        var viewer = window.pushStackViewId("vrelt/AttachViewPhoto.qml",
                                            { tname: "node_photos", code: photo.code, file: "file://" + photo.path });
        drawNotes(viewer.openNotes());
        window.popStackView(); // leaving stores the notes
        viewer.openNotes();
        console.warn("photonotes: " + photo.code + " of " + photo.node + " stored "
                     + ediDb.getPhotoGrNotes(photo.code, "node_photos"));
        return true;
    }
}
