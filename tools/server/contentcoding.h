#ifndef CONTENTCODING_H
#define CONTENTCODING_H

#include <string>

// Whether a request's Accept-Encoding header lets the answer come in a
// content coding ("zstd", or "gzip", which also answers to its old name
// "x-gzip"): the coding listed with a weight above zero, or, when it is not
// listed, "*" with a weight above zero. Where the coding is listed more than
// once, the last one counts. An absent header means the raw bytes.
bool acceptsCoding(const std::string &acceptEncoding, const std::string &coding);

#endif // CONTENTCODING_H
