#pragma once

#include <QString>

// One attachment on the transfer work list. kind is the transfer kind sent as `what`:
// 0 node_photos, 1 segment_photos, 3 edi_photos, 4 scala_photos, 5 doc_storage.
struct AttachmentItem
{
    int kind = 0;
    int pkid = 0;
    QString photo_path; // may be empty
    QString code;
    QString parentCode; // for documents the document's own code
    QString f_ext;
};

// The `attach_type` of an attachment row.
enum AttachmentKind { AttachPhoto = 0, AttachAudio = 1, AttachPanoramic = 2 };
