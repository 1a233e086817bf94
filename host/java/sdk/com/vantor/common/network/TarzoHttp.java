package com.vantor.common.network;

import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.MalformedURLException;
import java.net.Proxy;
import java.net.SocketTimeoutException;
import java.net.URL;
import java.net.URLConnection;
import java.net.UnknownHostException;
import java.nio.charset.StandardCharsets;
import java.security.KeyStore;
import java.util.HashMap;
import java.util.Map;
import javax.net.ssl.HttpsURLConnection;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLException;
import javax.net.ssl.SSLSocketFactory;
import javax.net.ssl.TrustManagerFactory;

/**
 * Host version of the SDK's HTTP transport: one exchange through the JDK's HttpURLConnection,
 * never through a proxy. Certificates and host names are always verified, against the trust
 * store named by the system property "pxne.http.trustStore" (PKCS12, password in
 * "pxne.http.trustStorePassword") when it is set, else against the JDK's own.
 * Failures come back as negative status codes, never as exceptions.
 */
public final class TarzoHttp {
    static final int ERROR_UNKNOWN = -1;
    static final int ERROR_SSL = -2;
    static final int ERROR_INVALID_URL = -3;
    static final int ERROR_TIMEOUT = -4;
    static final int ERROR_HOST = -5;

    private static final Map<String, SSLSocketFactory> FACTORIES = new HashMap<>();

    private TarzoHttp() {}

    public static TarzoHttpResponse request(TarzoHttpRequest request) {
        TarzoHttpResponse response = new TarzoHttpResponse();
        TarzoHttpMetrics m = response.metrics;
        long start = System.nanoTime();
        HttpURLConnection conn = null;
        try {
            URLConnection opened = new URL(request.url).openConnection(Proxy.NO_PROXY);
            if (!(opened instanceof HttpURLConnection)) {
                fail(response, ERROR_INVALID_URL, "Invalid HTTP url");
                return response;
            }
            conn = (HttpURLConnection) opened;
            if (conn instanceof HttpsURLConnection) {
                ((HttpsURLConnection) conn).setSSLSocketFactory(socketFactory());
            }
            conn.setUseCaches(false);
            conn.setConnectTimeout(Math.max(0, request.connectTimeoutMs));
            conn.setReadTimeout(Math.max(0, request.readTimeoutMs));
            conn.setInstanceFollowRedirects(request.followRedirects);
            conn.setRequestMethod(request.method == null ? "GET" : request.method);
            for (String[] h : request.headers) {
                if (h[0] != null && h[1] != null) conn.addRequestProperty(h[0], h[1]);
            }
            boolean sendsBody = request.body != null && !"GET".equals(request.method);
            if (sendsBody) {
                conn.setDoOutput(true);
                conn.setFixedLengthStreamingMode(request.body.length);
            }
            conn.connect();
            long connected = System.nanoTime();
            m.connectTimeMs = ms(start, connected);
            if (sendsBody) {
                try (OutputStream out = conn.getOutputStream()) {
                    out.write(request.body);
                }
                m.sendTimeMs = ms(connected, System.nanoTime());
            }
            long beforeResponse = System.nanoTime();
            response.statusCode = conn.getResponseCode();
            response.statusMessage = conn.getResponseMessage();
            long responded = System.nanoTime();
            m.responseTimeMs = ms(beforeResponse, responded);
            for (int i = 0;; i++) {
                String key = conn.getHeaderFieldKey(i);
                String value = conn.getHeaderField(i);
                if (key == null && value == null) break;
                response.headers.add(new String[] {key, value});
            }
            InputStream in = response.statusCode >= 400 ? conn.getErrorStream() : conn.getInputStream();
            response.body = in == null ? "" : new String(readAll(in), StandardCharsets.UTF_8);
            m.readTimeMs = ms(responded, System.nanoTime());
        } catch (MalformedURLException e) {
            fail(response, ERROR_INVALID_URL, text(e));
        } catch (SocketTimeoutException e) {
            fail(response, ERROR_TIMEOUT, text(e));
        } catch (UnknownHostException e) {
            fail(response, ERROR_HOST, text(e));
        } catch (SSLException e) {
            fail(response, ERROR_SSL, text(e));
        } catch (IOException | RuntimeException e) {
            fail(response, ERROR_UNKNOWN, text(e));
        } catch (Exception e) {
            fail(response, ERROR_UNKNOWN, text(e));
        } finally {
            if (conn != null && response.statusCode < 0) conn.disconnect();
            m.totalTimeMs = ms(start, System.nanoTime());
        }
        return response;
    }

    private static void fail(TarzoHttpResponse response, int code, String message) {
        response.statusCode = code;
        response.statusMessage = message;
        response.body = null;
        response.headers.clear();
    }

    private static String text(Exception e) {
        String message = e.getMessage();
        return message == null ? e.getClass().getSimpleName() : message;
    }

    private static long ms(long fromNs, long toNs) { return (toNs - fromNs) / 1000000L; }

    private static byte[] readAll(InputStream in) throws IOException {
        try (InputStream s = in) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buf = new byte[8192];
            int n;
            while ((n = s.read(buf)) > 0) out.write(buf, 0, n);
            return out.toByteArray();
        }
    }

    private static SSLSocketFactory socketFactory() throws Exception {
        String path = System.getProperty("pxne.http.trustStore");
        if (path == null || path.isEmpty()) return HttpsURLConnection.getDefaultSSLSocketFactory();
        synchronized (FACTORIES) {
            SSLSocketFactory cached = FACTORIES.get(path);
            if (cached != null) return cached;
            String password = System.getProperty("pxne.http.trustStorePassword", "");
            KeyStore store = KeyStore.getInstance("PKCS12");
            try (FileInputStream in = new FileInputStream(path)) {
                store.load(in, password.toCharArray());
            }
            TrustManagerFactory tmf = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
            tmf.init(store);
            SSLContext context = SSLContext.getInstance("TLS");
            context.init(null, tmf.getTrustManagers(), null);
            SSLSocketFactory factory = context.getSocketFactory();
            FACTORIES.put(path, factory);
            return factory;
        }
    }
}
