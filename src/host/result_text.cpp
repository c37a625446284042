/*
 * Turns a host result code into words for a person. Each known code has a fixed name and a fixed
 * meaning, and ResultCodeText joins the two around the code's number.
 */
#include "host/plugin_api.h"

const char* ResultCodeName(ResultCode code) {
  switch (code) {
    case ResultOk: return "ResultOk";
    case ResultCancelled: return "ResultCancelled";
    case ResultNoMatch: return "ResultNoMatch";
    case ResultBadData: return "ResultBadData";
    case ResultNoMemory: return "ResultNoMemory";
    case ResultMemoryError: return "ResultMemoryError";
    case ResultReadError: return "ResultReadError";
    case ResultInternalError: return "ResultInternalError";
    case ResultWriteError: return "ResultWriteError";
    case ResultTruncatedData: return "ResultTruncatedData";
    case ResultNotImplemented: return "ResultNotImplemented";
    // Any value not listed still gets a fixed text, never null, so ResultCodeText can always build
    // its string from it.
    default: return "unknown result";
  }
}

const char* ResultCodeMeaning(ResultCode code) {
  switch (code) {
    case ResultOk: return "done";
    case ResultCancelled: return "cancelled";
    case ResultNoMatch: return "no entry of that name";
    case ResultBadData: return "the data is not a valid file of this format, or is damaged";
    case ResultNoMemory: return "out of memory";
    case ResultMemoryError: return "a memory block could not be used";
    case ResultReadError: return "the file cannot be opened or read";
    case ResultInternalError: return "internal error";
    case ResultWriteError: return "the output cannot be written";
    case ResultTruncatedData: return "the picture data ends too early";
    case ResultNotImplemented: return "not supported";
    // As with the name, an unlisted code gets a fixed text rather than null.
    default: return "unexpected result";
  }
}

std::string ResultCodeText(ResultCode code) {
  // std::to_string prints the code's number, so ResultBadData gives "ResultBadData (3): the data
  // is not a valid file of this format, or is damaged".
  return std::string(ResultCodeName(code)) + " (" + std::to_string(code) + "): " +
         ResultCodeMeaning(code);
}
