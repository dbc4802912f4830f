// The journal's texts for the report sender's and the spool's notes.
#include "downloader/journal.h"

#include "report/event_queue.h"

namespace {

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
    return "";
}

// A sender's note as its console line: the stream, and the text ("" for none).
struct SenderLine {
    platform::ConsoleStream stream;
    std::string text;
};

SenderLine senderLine(const SenderNote& note) {
    using Kind = SenderNote::Kind;
    const auto out = [](std::string text) { return SenderLine{platform::ConsoleStream::out, std::move(text)}; };
    const auto err = [](std::string text) { return SenderLine{platform::ConsoleStream::err, std::move(text)}; };
    switch (note.kind) {
        case Kind::postFailed:
            return out("request-err:" + note.record + "\n");
        case Kind::answered:
            // As one line, so that no other thread's line lands inside it; an answer may hold NUL bytes.
            return out("reportThreadFun--request:" + note.answer + "\n");
        case Kind::refused:
            return err("report refused for good (HTTP " + std::to_string(note.status) + "): record dropped\n");
        case Kind::cipherFailed:
            return err(cipherText(note.cipher));
        case Kind::spoolNotUsed:
            return err("event spool " + note.path + " not used: " + note.reason + "\n");
        case Kind::spoolNotWritten:
            return err("event spool " + note.path + " not written: " + note.reason + "\n");
        case Kind::badLinesSetAside:
            return err("event spool " + note.path + ": " + std::to_string(note.count) +
                       " bad lines set aside in events.bad\n");
        case Kind::badLinesDropped:
            return err("event spool " + note.path + ": " + std::to_string(note.count) +
                       " bad lines dropped, events.bad not written: " + note.reason + "\n");
        case Kind::badFileNotUsed:
            return err("event spool " + note.path + " not used: " + note.reason + "; " + std::to_string(note.count) +
                       " bad lines of " + note.spool + " dropped\n");
    }
    return err("");
}

}  // namespace

void Journal::senderNote(const SenderNote& note) {
    const SenderLine line = senderLine(note);
    if (line.stream == platform::ConsoleStream::out)
        out(line.text);
    else
        err(line.text);
}
