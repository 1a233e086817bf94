package com.vantor.common.network;

import java.util.ArrayList;
import java.util.List;

/** Status (an HTTP code or a negative error), message, body, headers as received, metrics. */
public final class TarzoHttpResponse {
    int statusCode;
    String statusMessage;
    String body;
    final List<String[]> headers = new ArrayList<>();
    final TarzoHttpMetrics metrics = new TarzoHttpMetrics();

    public int getStatusCode() { return statusCode; }

    public String getStatusMessage() { return statusMessage; }

    public String getBody() { return body; }

    public int getResponseHeaderSize() { return headers.size(); }

    public String getResponseHeaderKey(int index) {
        return index >= 0 && index < headers.size() ? headers.get(index)[0] : null;
    }

    public String getResponseHeaderValue(int index) {
        return index >= 0 && index < headers.size() ? headers.get(index)[1] : null;
    }

    public TarzoHttpMetrics getMetrics() { return metrics; }
}
