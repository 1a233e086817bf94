package com.vantor.common.network;

import java.util.ArrayList;
import java.util.List;

/** One request for {@link TarzoHttp}: URL, method, body, headers in the order added, time-outs. */
public final class TarzoHttpRequest {
    String url;
    String method = "GET";
    byte[] body;
    int readTimeoutMs = 10000;
    int connectTimeoutMs = 10000;
    boolean trustAllSslCert;
    boolean followRedirects = true;
    final List<String[]> headers = new ArrayList<>();

    public TarzoHttpRequest() {}

    public void setUrl(String url) { this.url = url; }

    public void setMethod(String method) { this.method = method; }

    public void setBody(byte[] body) { this.body = body; }

    public void setReadTimeout(int ms) { this.readTimeoutMs = ms; }

    public void setConnectTimeout(int ms) { this.connectTimeoutMs = ms; }

    /** Kept for the caller's record only: certificates are always verified. */
    public void setTrustAllSSLCert(boolean trustAll) { this.trustAllSslCert = trustAll; }

    public void setFollowRedirects(boolean follow) { this.followRedirects = follow; }

    public void addHeader(String name, String value) { headers.add(new String[] {name, value}); }
}
