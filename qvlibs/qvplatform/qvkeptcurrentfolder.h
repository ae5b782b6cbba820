// The process's current folder kept by a handle: the stand-in for a caller
// that remembers GetCurrentDirectory's answer, switches to another folder for
// a while and sets the remembered one again.
//
// A name is not enough here: a host folder that no drive of the table names
// has no suite path (QvFile::GetCurrentDir gives nothing for it), and a
// folder may be renamed meanwhile. A process left in the other folder would
// start every later child there, and once that folder is deleted, children
// that ask for their current folder fail. The handle makes the kept folder
// current again in every such case.
//
// The current folder belongs to the whole process: whoever switches it must
// know that no other thread starts a child or opens a relative path
// meanwhile. One object per switch, on one thread; not copyable.
#pragma once

namespace qvhost {

class QvKeptCurrentFolder {
public:
    // Keeps the folder that is current now.
    QvKeptCurrentFolder();
    // Lets go of the handle; the current folder stays as it is.
    ~QvKeptCurrentFolder();
    QvKeptCurrentFolder(const QvKeptCurrentFolder&) = delete;
    QvKeptCurrentFolder& operator=(const QvKeptCurrentFolder&) = delete;

    // False when the host gave no handle (no descriptor left): there is then
    // nothing to come back to, and the caller should not switch.
    bool IsKept() const { return handle_ >= 0; }

    // Makes the kept folder current again. False when nothing is kept or the
    // host refused.
    bool MakeCurrentAgain();

private:
    int handle_ = -1;
};

}  // namespace qvhost
