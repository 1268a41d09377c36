// Logiqx XML through expat, fed a block at a time.
//
// Nothing outside the file is ever read: expat loads no document type and no external entity
// (no handler for them is set, parameter entities are never parsed), and a file that declares
// an entity of its own is refused at the declaration, so that no entity is ever expanded. The
// predefined entities, character references and CDATA sections read as they should.
//
// Bounds: expat keeps a tag, comment or declaration whole in its buffer until it ends, so every
// event notes where it ended, and input that runs on past max_token bytes without one is refused;
// text between tags comes in pieces and is kept only for the header's name. Elements nest at
// most max_depth deep.
#include "known/known.h"

#include <expat.h>

#include <cstring>
#include <memory>

namespace known {

namespace {

struct xml_state {
    XML_Parser parser = nullptr;
    std::string* name = nullptr;
    const std::function<void(const rom&)>* take = nullptr;
    std::string refusal;         // why a handler stopped the parser
    long refusal_line = 0;
    int depth = 0;
    int game_depth = 0;          // the depth of the game element being read; 0 outside one
    std::string game;            // its name, made clean
    int header_depth = 0;        // of <header>, 0 outside it
    bool in_header_name = false; // inside the header's <name>: its text is kept
    std::string header_text;
    std::uint64_t event_end = 0; // the byte just after the last event
    std::string rom_name;
};

void stop(xml_state& s, std::string why) {
    if (s.refusal.empty()) {
        s.refusal = std::move(why);
        s.refusal_line = static_cast<long>(XML_GetCurrentLineNumber(s.parser));
    }
    XML_StopParser(s.parser, XML_FALSE);
}

void note_event(xml_state& s) {
    XML_Index at = XML_GetCurrentByteIndex(s.parser);
    if (at >= 0) s.event_end = static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(XML_GetCurrentByteCount(s.parser));
}

bool is_game(std::string_view element) {
    return element == "game" || element == "machine" || element == "software";
}

// The value of an attribute, or none.
const char* attribute(const char** attributes, std::string_view wanted) {
    for (const char** a = attributes; a[0] != nullptr; a += 2)
        if (wanted == a[0]) return a[1];
    return nullptr;
}

void take_rom(xml_state& s, const char** attributes) {
    rom r;
    for (const char** a = attributes; a[0] != nullptr; a += 2) take_hash(r.h, a[0], a[1]);
    s.rom_name.clear();
    if (const char* name = attribute(attributes, "name")) append_clean(s.rom_name, name);
    r.game = s.game;
    r.name = s.rom_name;
    (*s.take)(r);
}

void XMLCALL on_start(void* data, const char* element, const char** attributes) {
    auto& s = *static_cast<xml_state*>(data);
    note_event(s);
    std::string_view e = element;
    if (++s.depth > max_depth) return stop(s, "elements nest deeper than " + std::to_string(max_depth));
    if (s.depth == 1) {
        if (e != "datafile" && e != "mame" && e != "softwarelist")
            stop(s, "not a DAT: the document is <" + std::string(e) + ">, not <datafile>");
        return;
    }
    if (s.depth == 2 && e == "header") {
        s.header_depth = s.depth;
    } else if (s.header_depth > 0 && s.depth == s.header_depth + 1 && e == "name") {
        s.in_header_name = true;
        s.header_text.clear();
    } else if (s.game_depth == 0 && is_game(e)) {
        s.game_depth = s.depth;
        s.game.clear();
        if (const char* name = attribute(attributes, "name")) append_clean(s.game, name);
    } else if (s.game_depth > 0 && e == "rom") {
        take_rom(s, attributes);
    }
}

void XMLCALL on_end(void* data, const char*) {
    auto& s = *static_cast<xml_state*>(data);
    note_event(s);
    if (s.in_header_name && s.depth == s.header_depth + 1) {
        s.in_header_name = false;
        std::string clean;
        append_clean(clean, s.header_text);
        std::size_t first = clean.find_first_not_of(' '), last = clean.find_last_not_of(' ');
        *s.name = first == std::string::npos ? "" : clean.substr(first, last - first + 1);
    }
    if (s.depth == s.header_depth) s.header_depth = 0;
    if (s.depth == s.game_depth) s.game_depth = 0;
    --s.depth;
}

void XMLCALL on_text(void* data, const char* text, int length) {
    auto& s = *static_cast<xml_state*>(data);
    note_event(s);
    if (!s.in_header_name) return;
    if (s.header_text.size() + static_cast<std::size_t>(length) > max_token)
        return stop(s, "the header's name is longer than 1 MiB");
    s.header_text.append(text, static_cast<std::size_t>(length));
}

// Comments, processing instructions, the document type and everything else: only noted.
void XMLCALL on_other(void* data, const char*, int) { note_event(*static_cast<xml_state*>(data)); }
void XMLCALL on_comment(void* data, const char*) { note_event(*static_cast<xml_state*>(data)); }
void XMLCALL on_instruction(void* data, const char*, const char*) {
    note_event(*static_cast<xml_state*>(data));
}
void XMLCALL on_cdata(void* data) { note_event(*static_cast<xml_state*>(data)); }

void XMLCALL on_entity(void* data, const char* entity, int, const char*, int, const char*,
                       const char*, const char*, const char*) {
    stop(*static_cast<xml_state*>(data),
         "declares the entity " + std::string(entity) + ": entities of a DAT are not read");
}

struct parser_free {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

} // namespace

bool read_xml_dat(dat_input& in, std::string_view first, std::string& name,
                  const std::function<void(const rom&)>& take, dat_problem& problem) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, parser_free> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        problem = {1, "no memory for the XML parser"};
        return false;
    }
    xml_state s;
    s.parser = parser.get();
    s.name = &name;
    s.take = &take;
    XML_Parser p = parser.get();
    XML_SetUserData(p, &s);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    XML_SetCommentHandler(p, on_comment);
    XML_SetProcessingInstructionHandler(p, on_instruction);
    XML_SetCdataSectionHandler(p, on_cdata, on_cdata);
    XML_SetDefaultHandler(p, on_other);
    XML_SetEntityDeclHandler(p, on_entity);

    auto block = std::make_unique_for_overwrite<char[]>(read_block);
    std::string_view piece = first;
    std::uint64_t fed = 0;
    for (bool last = false; !last;) {
        last = piece.empty();
        fed += piece.size();
        if (XML_Parse(p, piece.data(), static_cast<int>(piece.size()), last) == XML_STATUS_ERROR) {
            if (!s.refusal.empty()) problem = {s.refusal_line, s.refusal};
            else problem = {static_cast<long>(XML_GetCurrentLineNumber(p)), XML_ErrorString(XML_GetErrorCode(p))};
            return false;
        }
        if (fed - s.event_end > max_token) {
            problem = {static_cast<long>(XML_GetCurrentLineNumber(p)),
                       "a tag, comment or declaration runs on past 1 MiB"};
            return false;
        }
        if (last) break;
        piece = std::string_view(block.get(), input_take(in, block.get(), read_block));
        if (in.error != 0) {
            problem = {static_cast<long>(XML_GetCurrentLineNumber(p)), std::strerror(in.error)};
            return false;
        }
    }
    return true;
}

} // namespace known
