// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "swfparse/boundedsource.h"
#include "swfparse/swfheader.h"
#include "swfparse/swfiterator.h"

#include <QString>

#include <memory>

namespace SWFParse {

class CFileSource;

// What the opening step does with a compressed ("CWS") file: inflate it as
// it is read, or refuse it like a file that is no SWF.
enum class Compressed { Inflate, Refuse };
// Where an uncompressed file is read from: the open file itself, or a copy
// of it in memory.
enum class Loading { FromDisk, IntoMemory };
// When a compressed file's stream is checked whole: before anything is parsed
// (a look at a file's first tags must not judge it by a damaged part), or
// while a parse that reads the whole file goes, and then to the stream's end
// once the parse is over, so that such a file is inflated once, not twice.
enum class StreamCheck { BeforeParse, WhileParsing };

// Opens the SWF file at path as a source holding an uncompressed SWF at
// position 0, or returns null when the file cannot be opened or is no SWF.
// Only regular files (and links to them) are opened; anything else, a FIFO
// among them, gives null at once.
// A compressed file is inflated as it is read (CInflateSource), or refused;
// wasCompressed, when given, says whether it was one. Loading::IntoMemory on
// a file too big for memory gives null. With StreamCheck::WhileParsing a
// damaged stream gives a source that fails as it is read (see
// CInflateSource).
// A file shorter than an SWF header fails with CIOError ("read error").
std::unique_ptr<ISWFIterator> OpenSWFSource(const QString &path, Compressed compressed, bool *wasCompressed,
                                            Loading loading, StreamCheck check = StreamCheck::BeforeParse);
// The same for a file already open for reading (CFileSource::ReaderOfDescriptor),
// so that whoever opened, locked and checked a file parses that very file.
std::unique_ptr<ISWFIterator> OpenSWFSource(std::unique_ptr<CFileSource> file, Compressed compressed,
                                            bool *wasCompressed, Loading loading,
                                            StreamCheck check = StreamCheck::BeforeParse);

// Walks the tag stream of an uncompressed SWF and calls the On-hooks at fixed
// points; subclasses do the work. Every hook returns true to go on and false to
// end the parse as failed. A hook may also throw a QString to abandon the parse
// with a text, which reaches OnError.
//
// During OnTag (and the action-record hooks) Input() is a view limited to the
// current tag's body, standing at its first byte. A hook may read as much or
// as little of it as it likes: the parser always continues at the next tag
// header. Reading past the body fails with CIOError "read error" at that tag.
//
// CIOError from the input is not caught: it leaves Parse and OpenAndParse,
// carrying the code of the tag it happened in. Memory that cannot be had
// while a tag is handled (std::bad_alloc) leaves the same way, as a "read
// error" of that tag: a file too big to handle is a file that cannot be read.
class CParseSWF
{
public:
    CParseSWF();
    virtual ~CParseSWF();

    // Error hook: the default keeps the text in LastError() and returns false.
    virtual bool OnError(const QString &message);
    virtual bool OnTag(quint16 code, quint32 length);
    virtual bool OnActionRecord(quint8 actionCode, quint16 length);
    virtual bool OnActionRecordsEnd();
    // Runs before the signature is checked.
    virtual bool OnHeader();
    virtual bool OnBeginParse();
    // Runs only when the End tag was reached and every hook agreed.
    virtual bool OnEndParse();
    virtual bool ParseTag(bool &isEnd);
    // 1 for the first frame; raised after the OnTag of each ShowFrame.
    // -1 before any parse.
    virtual qint32 GetFrame() const;
    // True makes the parser walk the action records of DoAction tags.
    virtual bool WantsActionRecords() const;

    // Takes ownership of source and parses it from its current position
    // (OpenSWFSource hands sources over at 0).
    bool Parse(std::unique_ptr<ISWFIterator> source);

    // The same parse one tag at a time, for a caller that runs it beside
    // other work over the same file. StartParse takes the source as Parse
    // does (with StreamCheck::WhileParsing checking it to its end once the
    // parse is over, as OpenAndParse does); each ParseStep then handles the
    // next tag (the first step the header) and says whether the parse goes
    // on, and how it ended once it has. After the end every call gives the
    // same answer. CIOError leaves ParseStep as it leaves Parse, and ends the
    // parse as failed. Parse and OpenAndParse run these very steps.
    enum class Progress { Going, Succeeded, Failed };
    void StartParse(std::unique_ptr<ISWFIterator> source, StreamCheck check = StreamCheck::BeforeParse);
    // Opens the file as OpenAndParse does and starts its parse; false, the
    // parse failed through OnError, when it cannot be opened.
    bool StartParse(std::unique_ptr<CFileSource> file, const QString &path, Compressed compressed, Loading loading,
                    StreamCheck check = StreamCheck::BeforeParse);
    Progress ParseStep();
    Progress ParseProgress() const { return m_progress; }
    // Tags the parse has handled so far (the End tag included).
    qint64 TagsParsed() const { return m_tagsParsed; }
    // With StreamCheck::WhileParsing, the input is checked to its end once
    // the parse is over, however it ended (ISWFIterator::CheckComplete).
    bool OpenAndParse(const QString &path, Compressed compressed, Loading loading,
                      StreamCheck check = StreamCheck::BeforeParse);
    // The same for a file the caller opened (OpenSWFSource); path only names
    // it in the error text.
    bool OpenAndParse(std::unique_ptr<CFileSource> file, const QString &path, Compressed compressed, Loading loading,
                      StreamCheck check = StreamCheck::BeforeParse);
    // The input of the last parse turned out damaged as it was read
    // (ISWFIterator::FoundDamaged): whatever the hooks recorded came from a
    // file that cannot be trusted.
    bool InputFoundDamaged() const { return m_input && m_input->FoundDamaged(); }
    // Hands over the input of the last parse, its position wherever the parse
    // left it, so that a second pass (a rewrite after a scan) reads the same
    // open file instead of whatever the path names by then. Null when there
    // is none.
    std::unique_ptr<ISWFIterator> TakeInput();

    const QString &LastError() const { return m_lastError; }
    const SWFHeader &Header() const { return m_header; }
    bool WasCompressedInput() const { return m_compressedInput; }

protected:
    // The source being parsed, valid from the start of Parse; while a tag is
    // handled, the view of its body.
    ISWFIterator &Input() const;
    // The whole input, whatever tag is being handled; null outside a parse.
    const ISWFIterator *WholeInput() const { return m_input.get(); }
    // Gives up the input early, e.g. to close a file before it is replaced.
    void ReleaseInput();
    qint64 ActionRecordPosition() const { return m_actionRecordPosition; }

    bool m_compressedInput = false;

private:
    Q_DISABLE_COPY_MOVE(CParseSWF)

    // Runs the steps of a started parse to its end.
    bool ParseAll();
    // The first step: the header and its hooks.
    bool BeginParse();
    // Starts the parse of a source just opened (null: it could not be).
    bool StartOpened(std::unique_ptr<ISWFIterator> source, const QString &path, StreamCheck check);
    // What both OpenAndParse do once the source is open (null: it was not).
    bool ParseOpened(std::unique_ptr<ISWFIterator> source, const QString &path, StreamCheck check);
    bool HandleTag(quint16 code, quint32 length, qint64 body);
    bool WalkActionRecords();

    std::unique_ptr<ISWFIterator> m_input;
    // The window on m_input that hooks see while a tag is handled.
    std::unique_ptr<CBoundedSource> m_body;
    bool m_inTag = false;
    QString m_lastError;
    qint32 m_frame = -1;
    SWFHeader m_header;
    qint64 m_actionRecordPosition = 0;
    Progress m_progress = Progress::Failed;
    bool m_begun = false;
    // The input is checked to its end once the parse is over.
    bool m_checkWhenOver = false;
    qint64 m_tagsParsed = 0;
};

} // namespace SWFParse
