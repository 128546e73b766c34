#pragma once
// Icons for attachment files, by extension: the icon the desktop's theme gives the file's MIME
// type when it has one, else our own for the kind of file.
#include <QIcon>
#include <QString>
#include <QStringList>

namespace mailvert {

// The extensions the attachment list has images for, in image order (".png" is image 0).
const QStringList& AttachmentExtensions();
// The image index for a file name: the position of its extension (from the last "." on, the
// whole name when it has none) in AttachmentExtensions(), compared without regard to case, or
// AttachmentExtensions().size() (no image) when it is not there.
int attachmentImageIndex(const QString& fileName);
// The icon of image `index`; a null icon for "no image".
QIcon attachmentImage(int index);
// The kind of file an extension names, which picks our own icon ("pdf", "word", "image"...).
QString fileKindForExtension(const QString& extension);

}  // namespace mailvert
