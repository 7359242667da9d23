#!/bin/bash
# Builds small NAT topologies out of network namespaces, veth pairs and
# iptables, for tests that need real address translation (NAT detection, hole
# punching, relay fallback).
#
#   nat_topology.sh check
#       exit 0 when namespaces, veth pairs and iptables NAT (MASQUERADE with
#       --random-fully, DNAT) work here. Otherwise print why and exit 2 when
#       namespaces and veth pairs work but NAT does not (its rules are refused,
#       or a datagram sent through a MASQUERADE router does not arrive with the
#       router's address), or exit 1 when namespaces cannot be used at all.
#   nat_topology.sh public PREFIX
#       namespace PREFIXpub: a bridge br0 carrying the public network
#       203.0.113.0/24 with the two server addresses 203.0.113.1 (A) and
#       203.0.113.2 (B).
#   nat_topology.sh site PREFIX N MODE [PORT]
#       site N (1 to 14) behind its own router: namespace PREFIXrN (router,
#       public address 203.0.113.(100+N) on wan0) and PREFIXhN (inside host
#       192.0.2.(16N+2)/28 on eth0, default route via the router). MODE:
#         none        plain routing, the host's own address is public
#         masquerade  MASQUERADE: one mapping per inside port, replies only
#                     from the address and port that were sent to
#         random      MASQUERADE --random-fully: a new mapping per destination
#         fullcone    MASQUERADE plus a DNAT of all UDP arriving on the public
#                     side (or only on PORT when given) to the inside host
#         block       MASQUERADE for TCP, every forwarded UDP datagram dropped
#   nat_topology.sh second PREFIX N
#       a second inside host behind the router of site N (made with a mode
#       other than none): namespace PREFIXhNb, address 198.51.100.(16N+2)/28
#       on a second inside link of the router (lan1, 198.51.100.(16N+1)).
#   nat_topology.sh down PREFIX
#       removes every namespace whose name starts with PREFIX.
#   nat_topology.sh reap
#       removes the namespaces of test runs whose process has gone
#       (names "zvn<pid>-...").
#
# Each command that builds something prints shell assignments describing it
# (PUBLIC_NS=..., SERVER_A=..., HOST_NS=..., HOST_ADDR=...).
set -euo pipefail

die() { echo "nat_topology: $*" >&2; exit 1; }

check_prefix() {
    [[ "$1" =~ ^[a-z][a-z0-9-]{2,24}$ ]] || die "bad prefix '$1' (lower-case letters, digits, '-'; 3 to 25 characters)"
}

list_ns() { ip netns list 2>/dev/null | awk '{print $1}'; }

# Sends datagrams from an inside namespace through a MASQUERADE router to an
# outside one and prints nothing when they arrive with the router's address as
# their source, else why not. The namespaces are removed again.
nat_translation_problem() {
    local h="zvcheck$$h" r="zvcheck$$r" p="zvcheck$$p" setup=1 arrived=0 i
    ip netns add "$h" && ip netns add "$r" && ip netns add "$p" \
        && ip -n "$h" link add eth0 type veth peer name lan0 netns "$r" \
        && ip -n "$r" link add wan0 type veth peer name eth0 netns "$p" \
        && ip -n "$h" link set lo up && ip -n "$h" addr add 192.0.2.2/24 dev eth0 && ip -n "$h" link set eth0 up \
        && ip -n "$h" route add default via 192.0.2.1 \
        && ip -n "$r" addr add 192.0.2.1/24 dev lan0 && ip -n "$r" link set lan0 up \
        && ip -n "$r" addr add 198.51.100.1/24 dev wan0 && ip -n "$r" link set wan0 up \
        && ip -n "$p" addr add 198.51.100.2/24 dev eth0 && ip -n "$p" link set eth0 up \
        && ip netns exec "$r" sysctl -qw net.ipv4.ip_forward=1 \
        && ip netns exec "$r" iptables -t nat -A POSTROUTING -o wan0 -j MASQUERADE \
        && ip netns exec "$p" iptables -A INPUT -s 198.51.100.1/32 -p udp --dport 9 -j ACCEPT \
        >/dev/null 2>&1 || setup=0
    if [ "$setup" = 1 ]; then
        for i in $(seq 1 20); do
            ip netns exec "$h" bash -c 'echo probe > /dev/udp/198.51.100.2/9' 2>/dev/null || true
            arrived=$(ip netns exec "$p" iptables -L INPUT -n -v -x 2>/dev/null \
                | awk '$0 ~ /198\.51\.100\.1 / { print $1; exit }')
            [ "${arrived:-0}" -gt 0 ] && break
            sleep 0.1
        done
    fi
    ip netns del "$h" 2>/dev/null || true
    ip netns del "$r" 2>/dev/null || true
    ip netns del "$p" 2>/dev/null || true
    if [ "$setup" = 0 ]; then
        echo "a router namespace with MASQUERADE could not be built"
    elif [ "${arrived:-0}" -le 0 ]; then
        echo "datagrams through a MASQUERADE router do not arrive with the router's address"
    fi
}

cmd_check() {
    command -v ip >/dev/null || die "the ip command is missing"
    local ns="zvcheck$$" why=""
    ip netns add "$ns" 2>/dev/null || die "cannot create network namespaces (not root, or no CAP_SYS_ADMIN)"
    if ! ip -n "$ns" link add c0 type veth peer name c1 2>/dev/null; then
        ip netns del "$ns"
        die "veth pairs are not available"
    fi
    if ! command -v iptables >/dev/null; then
        why="iptables is missing"
    elif ! ip netns exec "$ns" iptables -t nat -A POSTROUTING -o c0 -j MASQUERADE 2>/dev/null; then
        why="iptables MASQUERADE does not work ($(iptables --version))"
    elif ! ip netns exec "$ns" iptables -t nat -A POSTROUTING -o c0 -j MASQUERADE --random-fully 2>/dev/null; then
        why="iptables MASQUERADE --random-fully does not work ($(iptables --version))"
    elif ! ip netns exec "$ns" iptables -t nat -A PREROUTING -i c0 -p udp -j DNAT --to-destination 192.0.2.2 2>/dev/null; then
        why="iptables DNAT does not work ($(iptables --version))"
    fi
    ip netns del "$ns"
    [ -n "$why" ] || why=$(nat_translation_problem)
    if [ -n "$why" ]; then
        echo "nat_topology: $why" >&2
        exit 2
    fi
}

cmd_public() {
    local prefix="$1"; check_prefix "$prefix"
    local pub="${prefix}pub"
    ip netns add "$pub"
    ip -n "$pub" link set lo up
    ip -n "$pub" link add br0 type bridge
    ip -n "$pub" addr add 203.0.113.1/24 dev br0
    ip -n "$pub" addr add 203.0.113.2/24 dev br0
    ip -n "$pub" link set br0 up
    # The public network routes between the sites (their routers' default
    # route) and to the inside networks of the sites without NAT.
    ip netns exec "$pub" sysctl -qw net.ipv4.ip_forward=1
    echo "PUBLIC_NS=$pub"
    echo "SERVER_A=203.0.113.1"
    echo "SERVER_B=203.0.113.2"
}

cmd_site() {
    local prefix="$1" n="$2" mode="$3" port="${4:-}"
    check_prefix "$prefix"
    [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] && [ "$n" -le 14 ] || die "site number must be 1 to 14"
    [ -z "$port" ] || [[ "$port" =~ ^[0-9]+$ ]] || die "bad port '$port'"
    local pub="${prefix}pub" router="${prefix}r$n" host="${prefix}h$n"
    list_ns | grep -qx "$pub" || die "no public namespace $pub (run 'public $prefix' first)"
    local wan="203.0.113.$((100 + n))"
    local net="192.0.2.$((16 * n))" gw="192.0.2.$((16 * n + 1))" addr="192.0.2.$((16 * n + 2))"

    ip netns add "$router"
    ip netns add "$host"
    ip -n "$router" link set lo up
    ip -n "$host" link set lo up

    ip -n "$pub" link add "p$n" type veth peer name wan0 netns "$router"
    ip -n "$pub" link set "p$n" master br0
    ip -n "$pub" link set "p$n" up
    ip -n "$router" addr add "$wan/24" dev wan0
    ip -n "$router" link set wan0 up
    ip -n "$router" route add default via 203.0.113.1

    ip -n "$router" link add lan0 type veth peer name eth0 netns "$host"
    ip -n "$router" addr add "$gw/28" dev lan0
    ip -n "$router" link set lan0 up
    ip -n "$host" addr add "$addr/28" dev eth0
    ip -n "$host" link set eth0 up
    ip -n "$host" route add default via "$gw"

    ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
    local ipt=(ip netns exec "$router" iptables)
    case "$mode" in
        none)
            ip -n "$pub" route add "$net/28" via "$wan"
            ;;
        masquerade)
            "${ipt[@]}" -t nat -A POSTROUTING -o wan0 -j MASQUERADE
            ;;
        random)
            "${ipt[@]}" -t nat -A POSTROUTING -o wan0 -j MASQUERADE --random-fully
            ;;
        fullcone)
            "${ipt[@]}" -t nat -A POSTROUTING -o wan0 -j MASQUERADE
            if [ -n "$port" ]; then
                "${ipt[@]}" -t nat -A PREROUTING -i wan0 -p udp --dport "$port" -j DNAT --to-destination "$addr:$port"
            else
                "${ipt[@]}" -t nat -A PREROUTING -i wan0 -p udp -j DNAT --to-destination "$addr"
            fi
            ;;
        block)
            "${ipt[@]}" -t nat -A POSTROUTING -o wan0 -j MASQUERADE
            "${ipt[@]}" -A FORWARD -p udp -j DROP
            ;;
        *)
            die "unknown mode '$mode'"
            ;;
    esac
    echo "ROUTER_NS=$router"
    echo "HOST_NS=$host"
    echo "HOST_ADDR=$addr"
    echo "ROUTER_PUBLIC=$wan"
}

cmd_second() {
    local prefix="$1" n="$2"
    check_prefix "$prefix"
    [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] && [ "$n" -le 14 ] || die "site number must be 1 to 14"
    local router="${prefix}r$n" host="${prefix}h${n}b"
    list_ns | grep -qx "$router" || die "no site $n (run 'site $prefix $n MODE' first)"
    local gw="198.51.100.$((16 * n + 1))" addr="198.51.100.$((16 * n + 2))"
    ip netns add "$host"
    ip -n "$host" link set lo up
    ip -n "$router" link add lan1 type veth peer name eth0 netns "$host"
    ip -n "$router" addr add "$gw/28" dev lan1
    ip -n "$router" link set lan1 up
    ip -n "$host" addr add "$addr/28" dev eth0
    ip -n "$host" link set eth0 up
    ip -n "$host" route add default via "$gw"
    echo "HOST_NS=$host"
    echo "HOST_ADDR=$addr"
}

cmd_down() {
    local prefix="$1"; check_prefix "$prefix"
    local ns
    for ns in $(list_ns | grep "^${prefix}" || true); do
        ip netns del "$ns" 2>/dev/null || true
    done
}

cmd_reap() {
    local ns pid
    for ns in $(list_ns | grep -E '^zvn[0-9]+-' || true); do
        pid="${ns#zvn}"; pid="${pid%%-*}"
        if ! kill -0 "$pid" 2>/dev/null; then
            ip netns del "$ns" 2>/dev/null || true
        fi
    done
}

[ $# -ge 1 ] || die "usage: $0 check|public|site|second|down|reap ..."
command="$1"; shift
case "$command" in
    check) cmd_check ;;
    public) [ $# -eq 1 ] || die "usage: public PREFIX"; cmd_public "$1" ;;
    site) [ $# -ge 3 ] || die "usage: site PREFIX N MODE [PORT]"; cmd_site "$@" ;;
    second) [ $# -eq 2 ] || die "usage: second PREFIX N"; cmd_second "$1" "$2" ;;
    down) [ $# -eq 1 ] || die "usage: down PREFIX"; cmd_down "$1" ;;
    reap) cmd_reap ;;
    *) die "unknown command '$command'" ;;
esac
