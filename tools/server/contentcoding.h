#ifndef CONTENTCODING_H
#define CONTENTCODING_H

#include <string>

// Whether a request's Accept-Encoding header lets the answer come gzipped:
// "gzip" (or its old name "x-gzip") listed with a weight above zero, or, when
// it is not listed, "*" with a weight above zero. An absent header means
// the raw bytes.
bool acceptsGzip(const std::string &acceptEncoding);

#endif // CONTENTCODING_H
