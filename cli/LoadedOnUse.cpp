// ICU and libwmf for quillan-hc, loaded on their first use instead of at start.
//
// Loading them at start (ICU's three libraries; libwmf with X11, freetype, png, jpeg...) costs
// quillan-hc more time than checking a small project takes, while a check needs ICU only for
// \uN characters and never needs libwmf. Each function the program uses is defined here under
// the library's own symbol name and forwards to the library, which is opened when one of its
// functions is first called. The executable is linked with --as-needed, so the libraries do
// not become start-up dependencies. A function missing here still links, to the library
// itself, which then loads at start again: correct, only slower.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#ifdef QUILLAN_ICU_UC
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#endif
#ifdef QUILLAN_ICU_I18N
#include <unicode/ucol.h>
#endif
#ifdef QUILLAN_WMF
#include <libwmf/api.h>
#include <libwmf/svg.h>
#endif

namespace {

// ICU's headers rename every function with its version (ucnv_open is ucnv_open_72); the symbol
// looked up is the renamed one.
#define QUILLAN_SYMBOL_NAME(name) QUILLAN_SYMBOL_TEXT(name)
#define QUILLAN_SYMBOL_TEXT(name) #name

// The library of that name, opened once; the program ends as the loader would have ended it
// at start when the library cannot be had.
void* OpenLibrary(const char* name) {
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "quillan-hc: %s\n", ::dlerror());
        std::exit(127);
    }
    return library;
}

void* Symbol(void* library, const char* name) {
    void* symbol = ::dlsym(library, name);
    if (!symbol) {
        std::fprintf(stderr, "quillan-hc: %s\n", ::dlerror());
        std::exit(127);
    }
    return symbol;
}

#ifdef QUILLAN_ICU_UC
void* IcuUc() {
    static void* const library = OpenLibrary(QUILLAN_ICU_UC);
    return library;
}
#endif
#ifdef QUILLAN_ICU_I18N
void* IcuI18n() {
    static void* const library = OpenLibrary(QUILLAN_ICU_I18N);
    return library;
}
#endif
#ifdef QUILLAN_WMF
void* Wmf() {
    static void* const library = OpenLibrary(QUILLAN_WMF);
    return library;
}
#endif

} // namespace

// The body of a forwarding function: the library's function, looked up once (a thread-safe
// static), called with the same arguments.
#define QUILLAN_FORWARD(library, name, ...)                                                                            \
    static const auto real = reinterpret_cast<decltype(&name)>(Symbol(library(), QUILLAN_SYMBOL_NAME(name)));          \
    return real(__VA_ARGS__)

extern "C" {

#ifdef QUILLAN_ICU_UC
UConverter* ucnv_open(const char* converterName, UErrorCode* err) {
    QUILLAN_FORWARD(IcuUc, ucnv_open, converterName, err);
}
void ucnv_close(UConverter* converter) {
    QUILLAN_FORWARD(IcuUc, ucnv_close, converter);
}
void ucnv_reset(UConverter* converter) {
    QUILLAN_FORWARD(IcuUc, ucnv_reset, converter);
}
int8_t ucnv_getMaxCharSize(const UConverter* converter) {
    QUILLAN_FORWARD(IcuUc, ucnv_getMaxCharSize, converter);
}
void ucnv_setFromUCallBack(UConverter* converter, UConverterFromUCallback newAction, const void* newContext,
                           UConverterFromUCallback* oldAction, const void** oldContext, UErrorCode* err) {
    QUILLAN_FORWARD(IcuUc, ucnv_setFromUCallBack, converter, newAction, newContext, oldAction, oldContext, err);
}
void UCNV_FROM_U_CALLBACK_STOP(const void* context, UConverterFromUnicodeArgs* fromUArgs, const UChar* codeUnits,
                               int32_t length, UChar32 codePoint, UConverterCallbackReason reason, UErrorCode* err) {
    QUILLAN_FORWARD(IcuUc, UCNV_FROM_U_CALLBACK_STOP, context, fromUArgs, codeUnits, length, codePoint, reason, err);
}
int32_t ucnv_toUChars(UConverter* converter, UChar* dest, int32_t destCapacity, const char* src, int32_t srcLength,
                      UErrorCode* err) {
    QUILLAN_FORWARD(IcuUc, ucnv_toUChars, converter, dest, destCapacity, src, srcLength, err);
}
int32_t ucnv_fromUChars(UConverter* converter, char* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                        UErrorCode* err) {
    QUILLAN_FORWARD(IcuUc, ucnv_fromUChars, converter, dest, destCapacity, src, srcLength, err);
}
char* u_strToUTF8WithSub(char* dest, int32_t destCapacity, int32_t* destLength, const UChar* src, int32_t srcLength,
                         UChar32 subchar, int32_t* numSubstitutions, UErrorCode* err) {
    QUILLAN_FORWARD(IcuUc, u_strToUTF8WithSub, dest, destCapacity, destLength, src, srcLength, subchar,
                    numSubstitutions, err);
}
UChar32 u_tolower(UChar32 c) {
    QUILLAN_FORWARD(IcuUc, u_tolower, c);
}
int8_t u_charType(UChar32 c) {
    QUILLAN_FORWARD(IcuUc, u_charType, c);
}
int32_t uloc_getLocaleForLCID(uint32_t hostID, char* locale, int32_t localeCapacity, UErrorCode* status) {
    QUILLAN_FORWARD(IcuUc, uloc_getLocaleForLCID, hostID, locale, localeCapacity, status);
}
int32_t uloc_toLanguageTag(const char* localeID, char* langtag, int32_t langtagCapacity, UBool strict,
                           UErrorCode* err) {
    QUILLAN_FORWARD(IcuUc, uloc_toLanguageTag, localeID, langtag, langtagCapacity, strict, err);
}
#endif

#ifdef QUILLAN_ICU_I18N
UCollator* ucol_open(const char* loc, UErrorCode* status) {
    QUILLAN_FORWARD(IcuI18n, ucol_open, loc, status);
}
void ucol_close(UCollator* coll) {
    QUILLAN_FORWARD(IcuI18n, ucol_close, coll);
}
UCollationResult ucol_strcollUTF8(const UCollator* coll, const char* source, int32_t sourceLength, const char* target,
                                  int32_t targetLength, UErrorCode* status) {
    QUILLAN_FORWARD(IcuI18n, ucol_strcollUTF8, coll, source, sourceLength, target, targetLength, status);
}
#endif

#ifdef QUILLAN_WMF
// libwmf's own library holds the API and the SVG device; dlsym finds the player's functions
// (libwmflite) through it, as its dependency.
wmf_error_t wmf_api_create(wmfAPI** api, unsigned long flags, wmfAPI_Options* options) {
    QUILLAN_FORWARD(Wmf, wmf_api_create, api, flags, options);
}
wmf_error_t wmf_api_destroy(wmfAPI* api) {
    QUILLAN_FORWARD(Wmf, wmf_api_destroy, api);
}
wmf_error_t wmf_scan(wmfAPI* api, unsigned long flags, wmfD_Rect* box) {
    QUILLAN_FORWARD(Wmf, wmf_scan, api, flags, box);
}
wmf_error_t wmf_play(wmfAPI* api, unsigned long flags, wmfD_Rect* box) {
    QUILLAN_FORWARD(Wmf, wmf_play, api, flags, box);
}
wmf_error_t wmf_display_size(wmfAPI* api, unsigned int* width, unsigned int* height, double resX, double resY) {
    QUILLAN_FORWARD(Wmf, wmf_display_size, api, width, height, resX, resY);
}
wmf_error_t wmf_mem_open(wmfAPI* api, unsigned char* memory, long length) {
    QUILLAN_FORWARD(Wmf, wmf_mem_open, api, memory, length);
}
wmfStream* wmf_stream_create(wmfAPI* api, FILE* out) {
    QUILLAN_FORWARD(Wmf, wmf_stream_create, api, out);
}
void wmf_stream_destroy(wmfAPI* api, wmfStream* stream, char** memory, unsigned long* length) {
    QUILLAN_FORWARD(Wmf, wmf_stream_destroy, api, stream, memory, length);
}
void wmf_svg_function(wmfAPI* api) {
    QUILLAN_FORWARD(Wmf, wmf_svg_function, api);
}
#endif

} // extern "C"
