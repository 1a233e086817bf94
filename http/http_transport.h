// What runs one HTTP exchange. A transport is used only by the thread that made it.
#pragma once

#include <functional>
#include <memory>

#include "http/http_types.h"

class HttpTransport {
 public:
  virtual ~HttpTransport();
  // Never fails as a call: every failure is a status in the response.
  virtual std::shared_ptr<HttpResponse> Execute(const HttpRequestData& request) = 0;
};

// Called on the thread that will use the transport.
using HttpTransportFactory = std::function<std::unique_ptr<HttpTransport>()>;

// Makes the Java transport.
HttpTransportFactory DefaultHttpTransportFactory();
