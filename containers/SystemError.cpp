/*
 * Turns an errno value into a German cause or a symbol by looking it up in one constant table.
 * ErrnoText and ErrnoName share that lookup, so a value gets both from the table or neither; on a
 * miss ErrnoText takes the number from ErrnoName and the wording from the C library. The global
 * errno is not read here, so a caller has to save the value before another library call can change
 * it.
 */
#include "containers/SystemError.h"

#include <cerrno>
#include <cstring>

namespace tandrel::containers {

namespace {

// Name and Text point at string literals, so a row, and the pointer Find returns to it, stays
// valid for the whole run.
struct TErrno {
    int Value;
    const char* Name;
    const char* Text; // German, lower case: it follows a colon in the messages
};

// The causes a user of the programs meets: files and folders, full or read-only disks, devices that
// are gone or held by another program, pipes and sockets.
constexpr TErrno kErrnos[] = {
    {EPERM, "EPERM", "Vorgang nicht erlaubt"},
    {ENOENT, "ENOENT", "Datei oder Verzeichnis nicht gefunden"},
    {EINTR, "EINTR", "der Aufruf wurde durch ein Signal unterbrochen"},
    {EIO, "EIO", "Ein-/Ausgabefehler"},
    {ENXIO, "ENXIO", "kein solches Gerät oder keine solche Adresse"},
    {EBADF, "EBADF", "ungültiger Dateideskriptor"},
    {EAGAIN, "EAGAIN", "die Ressource ist vorübergehend nicht verfügbar"},
    {ENOMEM, "ENOMEM", "nicht genügend Speicher"},
    {EACCES, "EACCES", "keine Berechtigung"},
    {EBUSY, "EBUSY", "das Gerät oder die Ressource ist belegt"},
    {EEXIST, "EEXIST", "die Datei existiert bereits"},
    {ENODEV, "ENODEV", "kein solches Gerät"},
    {ENOTDIR, "ENOTDIR", "ein Teil des Pfades ist kein Verzeichnis"},
    {EISDIR, "EISDIR", "das ist ein Verzeichnis"},
    {EINVAL, "EINVAL", "ungültiges Argument"},
    {ENFILE, "ENFILE", "zu viele offene Dateien im System"},
    {EMFILE, "EMFILE", "zu viele offene Dateien"},
    {EFBIG, "EFBIG", "die Datei ist zu groß"},
    {ENOSPC, "ENOSPC", "kein Platz mehr auf dem Datenträger"},
    {ESPIPE, "ESPIPE", "auf diesem Gerät ist keine Positionierung möglich"},
    {EROFS, "EROFS", "das Dateisystem ist nur lesbar"},
    {EPIPE, "EPIPE", "die Gegenseite hat die Verbindung geschlossen"},
    {ENAMETOOLONG, "ENAMETOOLONG", "der Name ist zu lang"},
    {ELOOP, "ELOOP", "zu viele Ebenen symbolischer Verknüpfungen"},
    {ETIMEDOUT, "ETIMEDOUT", "die Zeit ist abgelaufen"},
    {ECONNREFUSED, "ECONNREFUSED", "die Verbindung wurde abgelehnt"},
    {ECONNRESET, "ECONNRESET", "die Verbindung wurde von der Gegenseite zurückgesetzt"},
    {ENOTCONN, "ENOTCONN", "keine Verbindung"},
#ifdef EDQUOT
    {EDQUOT, "EDQUOT", "das Kontingent auf dem Datenträger ist erschöpft"},
#endif
#ifdef ENOMEDIUM
    {ENOMEDIUM, "ENOMEDIUM", "kein Medium gefunden"},
#endif
};

// Linear search in table order. Null means that the value has no row; both callers test for it and
// build a fallback.
const TErrno* Find(int error) {
    for (const TErrno& e : kErrnos) {
        if (e.Value == error) {
            return &e;
        }
    }
    return nullptr;
}

} // namespace

std::string ErrnoText(int error) {
    if (const TErrno* e = Find(error)) {
        return e->Text;
    }
    // A value without a row, say 1234, gives "Systemfehler errno 1234: " followed by the C
    // library's text, so the number is kept even where that text says little.
    return "Systemfehler " + ErrnoName(error) + ": " + std::strerror(error);
}

std::string ErrnoName(int error) {
    if (const TErrno* e = Find(error)) {
        return e->Name;
    }
    return "errno " + std::to_string(error);
}

} // namespace tandrel::containers
