/*
 * Reads, writes and shows the content of received room messages. A content becomes one of five
 * typed records, chosen by its "msgtype", or stays a plain JSON object when no known msgtype
 * matches. Each record has a codec, built once, that holds its field names; the four media records
 * run through shared templates that address those fields by position, while the text record names
 * its fields directly. The variant's functions pick the alternative and hand over to the record's
 * own function.
 */
#include "Corvane/MatrixApi/ReceivedContent.h"

#include "Corvane/Json/Decode.h"
#include "Corvane/Json/Show.h"
#include "Corvane/JsonNaming.h"
#include "Corvane/Show.h"

#include <array>
#include <string_view>
#include <type_traits>

namespace corvane::matrixapi {
namespace {

// The text record has no url, so it cannot use the three-field media templates. Its writer and
// reader repeat these two field names as literals, and a renamed field has to change in all of
// those places, including the literals of its showsPrec.
const RecordCodec& textCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "MRoomMessageMTextMsgtypeClientEventContent",
                                   "MRoomMessageMTextMsgtypeClientEventContent",
                                   {"mRoomMessageMTextMsgtypeClientEventContentMsgtype",
                                    "mRoomMessageMTextMsgtypeClientEventContentBody"}};
    return codec;
}

// The order of the field names is binding for this and the other media codecs: the templates below
// take position 0 as the marker, 1 as the body and 2 as the url. Swapping two names here would
// still compile but would pair a value with the wrong field.
const RecordCodec& imageCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "MRoomMessageMImageMsgtypeClientEventContent",
                                   "MRoomMessageMImageMsgtypeClientEventContent",
                                   {"mRoomMessageMImageMsgtypeClientEventContentMsgtype",
                                    "mRoomMessageMImageMsgtypeClientEventContentBody",
                                    "mRoomMessageMImageMsgtypeClientEventContentUrl"}};
    return codec;
}

const RecordCodec& videoCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "MRoomMessageMVideoMsgtypeClientEventContent",
                                   "MRoomMessageMVideoMsgtypeClientEventContent",
                                   {"mRoomMessageMVideoMsgtypeClientEventContentMsgtype",
                                    "mRoomMessageMVideoMsgtypeClientEventContentBody",
                                    "mRoomMessageMVideoMsgtypeClientEventContentUrl"}};
    return codec;
}

const RecordCodec& audioCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "MRoomMessageMAudioMsgtypeClientEventContent",
                                   "MRoomMessageMAudioMsgtypeClientEventContent",
                                   {"mRoomMessageMAudioMsgtypeClientEventContentMsgtype",
                                    "mRoomMessageMAudioMsgtypeClientEventContentBody",
                                    "mRoomMessageMAudioMsgtypeClientEventContentUrl"}};
    return codec;
}

const RecordCodec& fileCodec() {
    static const RecordCodec codec{"Corvane.MatrixApi", "MRoomMessageMFileMsgtypeClientEventContent",
                                   "MRoomMessageMFileMsgtypeClientEventContent",
                                   {"mRoomMessageMFileMsgtypeClientEventContentMsgtype",
                                    "mRoomMessageMFileMsgtypeClientEventContentBody",
                                    "mRoomMessageMFileMsgtypeClientEventContentUrl"}};
    return codec;
}

// The four media records share one layout (marker, body, url) and so one reader, writer and
// rendering; only the codec and the marker's reader differ.

template <class Record, class Marker>
Record parseMedia(const RecordCodec& codec, Marker (*parseMarker)(const json::Value&), const json::Value& value) {
    const RecordReader r = codec.read(value);
    const auto& fields = codec.fields();
    // Braced initialisation evaluates its elements from left to right, so the marker is read
    // first, then the body, then the url. For a content with several faults, the first in this
    // order is the one reported. The order must also match the members of Record.
    return Record{r.required(fields[0].name, parseMarker), r.required(fields[1].name, json::decodeText),
                  r.required(fields[2].name, json::decodeText)};
}

template <class Record>
json::Value encodeMedia(const RecordCodec& codec, const Record& record) {
    // The bindings follow the order in which the record declares its members, not their names.
    // Body and url are both texts, so exchanging the two members in a record would swap them in
    // the output without a compile error.
    const auto& [msgtype, body, url] = record;
    const auto& fields = codec.fields();
    return codec.write()
        .field(fields[0].name, toJson(msgtype))
        .field(fields[1].name, body)
        .field(fields[2].name, url)
        .object();
}

template <class Record>
void showMedia(std::string& out, int prec, const RecordCodec& codec, const Record& record) {
    const auto& [msgtype, body, url] = record;
    // The shown field names come from the same codec that the reader and the writer use, so the
    // three forms cannot drift apart.
    const auto& fields = codec.fields();
    showRecord(out, prec, codec.renderedTypeName(), field(fields[0].name, msgtype), field(fields[1].name, body),
               field(fields[2].name, url));
}

// The alternatives' names, in the variant's order.
constexpr std::array<std::string_view, std::variant_size_v<MRoomMessageClientEventContent>> contentAlternativeNames = {
    "MRoomMessageClientEventContentMText",  "MRoomMessageClientEventContentMImage",
    "MRoomMessageClientEventContentMVideo", "MRoomMessageClientEventContentMAudio",
    "MRoomMessageClientEventContentMFile",  "MRoomMessageClientEventContentOther",
};

}  // namespace

json::Value toJson(const MRoomMessageMTextMsgtypeClientEventContent& content) {
    return textCodec()
        .write()
        .field("mRoomMessageMTextMsgtypeClientEventContentMsgtype",
               toJson(content.mRoomMessageMTextMsgtypeClientEventContentMsgtype))
        .field("mRoomMessageMTextMsgtypeClientEventContentBody", content.mRoomMessageMTextMsgtypeClientEventContentBody)
        .object();
}
json::Value toJson(const MRoomMessageMImageMsgtypeClientEventContent& content) {
    return encodeMedia(imageCodec(), content);
}
json::Value toJson(const MRoomMessageMVideoMsgtypeClientEventContent& content) {
    return encodeMedia(videoCodec(), content);
}
json::Value toJson(const MRoomMessageMAudioMsgtypeClientEventContent& content) {
    return encodeMedia(audioCodec(), content);
}
json::Value toJson(const MRoomMessageMFileMsgtypeClientEventContent& content) {
    return encodeMedia(fileCodec(), content);
}

json::Value encodeMRoomMessageClientEventContent(const MRoomMessageClientEventContent& content) {
    return std::visit(
        [](const auto& held) {
            // The fallback object is wrapped as it is, which gives back every key it was read
            // with. It needs its own branch: an Object converts implicitly to the variant, so
            // toJson(held) could lead back into this function without end.
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, json::Object>)
                return json::Value(held);
            else
                return toJson(held);
        },
        content);
}
json::Value toJson(const MRoomMessageClientEventContent& content) {
    return encodeMRoomMessageClientEventContent(content);
}
json::Value encodeMRoomMessageClientEventContentList(const std::vector<MRoomMessageClientEventContent>& contents) {
    // The named function is passed because toJson is overloaded and its bare name would not tell
    // the template which one is meant.
    return json::encodeList(contents, encodeMRoomMessageClientEventContent);
}

MRoomMessageMTextMsgtypeClientEventContent parseMRoomMessageMTextMsgtypeClientEventContent(const json::Value& value) {
    const RecordReader r = textCodec().read(value);
    return MRoomMessageMTextMsgtypeClientEventContent{
        r.required("mRoomMessageMTextMsgtypeClientEventContentMsgtype", parseMTextType),
        r.required("mRoomMessageMTextMsgtypeClientEventContentBody", json::decodeText),
    };
}
MRoomMessageMImageMsgtypeClientEventContent parseMRoomMessageMImageMsgtypeClientEventContent(const json::Value& value) {
    // The record type must be spelled out, since no argument mentions it; the marker type is
    // deduced from the reader's signature.
    return parseMedia<MRoomMessageMImageMsgtypeClientEventContent>(imageCodec(), parseMImageType, value);
}
MRoomMessageMVideoMsgtypeClientEventContent parseMRoomMessageMVideoMsgtypeClientEventContent(const json::Value& value) {
    return parseMedia<MRoomMessageMVideoMsgtypeClientEventContent>(videoCodec(), parseMVideoType, value);
}
MRoomMessageMAudioMsgtypeClientEventContent parseMRoomMessageMAudioMsgtypeClientEventContent(const json::Value& value) {
    return parseMedia<MRoomMessageMAudioMsgtypeClientEventContent>(audioCodec(), parseMAudioType, value);
}
MRoomMessageMFileMsgtypeClientEventContent parseMRoomMessageMFileMsgtypeClientEventContent(const json::Value& value) {
    return parseMedia<MRoomMessageMFileMsgtypeClientEventContent>(fileCodec(), parseMFileType, value);
}

// Chooses the alternative by "msgtype" alone, before any other member is looked at. Only a value
// that is not an object fails here directly; the remaining failures come from the record reader
// that was chosen.
MRoomMessageClientEventContent parseMRoomMessageClientEventContent(const json::Value& value) {
    const json::Object* object = value.asObject();
    if (!object) json::fail(json::typeMismatch("MRoomMessageClientEventContent", value));
    if (const json::Value* msgtype = object->find(msgtypeKey)) {
        // The comparison is with the whole JSON value, so a "msgtype" of null or a number matches
        // none of the five and ends in the fallback. Once one matches, the choice is final: an
        // "m.image" without its url throws and is not kept as a plain object.
        if (*msgtype == mTextTypeJson()) return parseMRoomMessageMTextMsgtypeClientEventContent(value);
        if (*msgtype == mImageTypeJson()) return parseMRoomMessageMImageMsgtypeClientEventContent(value);
        if (*msgtype == mVideoTypeJson()) return parseMRoomMessageMVideoMsgtypeClientEventContent(value);
        if (*msgtype == mAudioTypeJson()) return parseMRoomMessageMAudioMsgtypeClientEventContent(value);
        if (*msgtype == mFileTypeJson()) return parseMRoomMessageMFileMsgtypeClientEventContent(value);
    }
    // Reached when "msgtype" is absent or unknown. The complete object is copied, "msgtype"
    // included, so nothing of the content is lost.
    return *object;
}

void showsPrec(std::string& out, int prec, const MRoomMessageMTextMsgtypeClientEventContent& content) {
    showRecord(out, prec, "MRoomMessageMTextMsgtypeClientEventContent",
               field("mRoomMessageMTextMsgtypeClientEventContentMsgtype",
                     content.mRoomMessageMTextMsgtypeClientEventContentMsgtype),
               field("mRoomMessageMTextMsgtypeClientEventContentBody",
                     content.mRoomMessageMTextMsgtypeClientEventContentBody));
}
void showsPrec(std::string& out, int prec, const MRoomMessageMImageMsgtypeClientEventContent& content) {
    showMedia(out, prec, imageCodec(), content);
}
void showsPrec(std::string& out, int prec, const MRoomMessageMVideoMsgtypeClientEventContent& content) {
    showMedia(out, prec, videoCodec(), content);
}
void showsPrec(std::string& out, int prec, const MRoomMessageMAudioMsgtypeClientEventContent& content) {
    showMedia(out, prec, audioCodec(), content);
}
void showsPrec(std::string& out, int prec, const MRoomMessageMFileMsgtypeClientEventContent& content) {
    showMedia(out, prec, fileCodec(), content);
}

void showsPrec(std::string& out, int prec, const MRoomMessageClientEventContent& content) {
    // The index of the held alternative selects the name, so the name table must follow the
    // variant's order. Its size is taken from the variant: a new alternative without a name would
    // still compile and be shown with an empty one.
    const std::string_view name = contentAlternativeNames[content.index()];
    std::visit(
        [&](const auto& held) {
            // A plain object is shown through the ObjectAsValue wrapper, while the records are
            // passed as they are. The precedence goes on to showConstructor in both cases.
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, json::Object>)
                showConstructor(out, prec, name, json::ObjectAsValue{held});
            else
                showConstructor(out, prec, name, held);
        },
        content);
}

}  // namespace corvane::matrixapi
