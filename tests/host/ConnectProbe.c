/* Preloaded (LD_PRELOAD) into the host check by tests/headless/host-check.sh: records every
   connect() of the process and of the processes it starts, as one line each in the file named
   by KEYVANE_CONNECT_LOG ("unix <path>", "unix @<abstract name>", "inet <port>"), then connects.
   X connections show as the X server's socket (/tmp/.X11-unix/X<n>) or TCP port 6000 + n.

   With KEYVANE_REDIRECT_HOST and KEYVANE_REDIRECT_PORT set (read at each call), a name lookup of
   that host answers 127.0.0.1 with that port, so a plug-in's requests to its site reach a local
   server of the check's own. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    static int (*realConnect)(int, const struct sockaddr*, socklen_t);
    if (realConnect == NULL)
        realConnect = (int (*)(int, const struct sockaddr*, socklen_t)) dlsym(RTLD_NEXT, "connect");

    const char* logName = getenv("KEYVANE_CONNECT_LOG");
    FILE* log = logName != NULL && address != NULL ? fopen(logName, "a") : NULL;
    if (log != NULL)
    {
        if (address->sa_family == AF_UNIX && length > offsetof(struct sockaddr_un, sun_path))
        {
            const struct sockaddr_un* path = (const struct sockaddr_un*) address;
            const int size = (int) (length - offsetof(struct sockaddr_un, sun_path));
            if (path->sun_path[0] == '\0')
                fprintf(log, "unix @%.*s\n", size - 1, path->sun_path + 1);
            else
                fprintf(log, "unix %.*s\n", size, path->sun_path);
        }
        else if (address->sa_family == AF_INET)
            fprintf(log, "inet %d\n", ntohs(((const struct sockaddr_in*) address)->sin_port));
        else if (address->sa_family == AF_INET6)
            fprintf(log, "inet %d\n", ntohs(((const struct sockaddr_in6*) address)->sin6_port));
        fclose(log);
    }
    return realConnect(fd, address, length);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    static int (*realGetaddrinfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    if (realGetaddrinfo == NULL)
        realGetaddrinfo = (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**)) dlsym(
            RTLD_NEXT, "getaddrinfo");

    const char* host = getenv("KEYVANE_REDIRECT_HOST");
    const char* port = getenv("KEYVANE_REDIRECT_PORT");
    if (node != NULL && host != NULL && port != NULL && strcasecmp(node, host) == 0)
    {
        struct addrinfo local;
        memset(&local, 0, sizeof local);
        local.ai_family = AF_INET;
        local.ai_socktype = hints != NULL ? hints->ai_socktype : 0;
        local.ai_protocol = hints != NULL ? hints->ai_protocol : 0;
        local.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        return realGetaddrinfo("127.0.0.1", port, &local, result);
    }
    return realGetaddrinfo(node, service, hints, result);
}
