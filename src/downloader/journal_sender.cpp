// The journal's texts for the report sender's and the spool's notes.
#include "downloader/journal.h"

#include "report/event_queue.h"

namespace {

// Each text ends in its own line break, so the caller can write it as it stands. With no default
// label, a compiler that warns about switches can point out an enumerator added without a text.
const char* cipherText(CipherFailure failure) {
    switch (failure) {
        case CipherFailure::none:
            break;
        case CipherFailure::keyLength:
            return "密钥长度必须为 128 位（16 字节）。\n";
        case CipherFailure::context:
            return "无法创建加密上下文\n";
        case CipherFailure::init:
            return "无法初始化加密操作\n";
        case CipherFailure::update:
            return "加密更新失败\n";
        case CipherFailure::final:
            return "加密结束失败\n";
    }
    // Reached for none, which leaves the switch by break. Without this return the function would
    // run off its end, and using the missing value is undefined behaviour.
    return "";
}

}  // namespace

// The kind decides which fields of the note are read. A failed post's record and the service's
// answer go to out, everything else to err.
void Journal::senderNote(const SenderNote& note) {
    using Kind = SenderNote::Kind;
    switch (note.kind) {
        case Kind::postFailed:
            out("request-err:" + note.record + "\n");
            return;
        case Kind::answered:
            // As one line, so that no other thread's line lands inside it; an answer may hold NUL bytes.
            out("reportThreadFun--request:" + note.answer + "\n");
            return;
        case Kind::refused:
            err("report refused for good (HTTP " + std::to_string(note.status) + "): record dropped\n");
            return;
        case Kind::cipherFailed:
            // No line break is added here, unlike in the other cases: cipherText's messages bring
            // their own.
            err(cipherText(note.cipher));
            return;
        case Kind::spoolNotUsed:
            err("event spool " + note.path + " not used: " + note.reason + "\n");
            return;
        case Kind::spoolNotWritten:
            err("event spool " + note.path + " not written: " + note.reason + "\n");
            return;
        case Kind::badLinesSetAside:
            err("event spool " + note.path + ": " + std::to_string(note.count) +
                " bad lines set aside in events.bad\n");
            return;
        case Kind::badLinesDropped:
            err("event spool " + note.path + ": " + std::to_string(note.count) +
                " bad lines dropped, events.bad not written: " + note.reason + "\n");
            return;
        // Reads both paths: path is the file that could not be used, spool the one whose bad lines
        // were lost.
        case Kind::badFileNotUsed:
            err("event spool " + note.path + " not used: " + note.reason + "; " + std::to_string(note.count) +
                " bad lines of " + note.spool + " dropped\n");
            return;
    }
}
