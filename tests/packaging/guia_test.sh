#!/usr/bin/env bash
# Every command of the administrator's guide, as written there, run in a
# throw-away root: an overlay of this machine's root (so the packages'
# dependencies are there) in its own mount and network namespaces, where
# the packages are installed for real with their maintainer scripts. No
# systemd runs there: stand-ins for sudo, sudoedit, systemctl and
# journalctl (raiz/) do what those would. Needs root.
#   guia_test.sh <debs> <debs of the next release> <guide>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --dentro ]; then
  exec unshare --mount --net --fork "$0" --dentro "$@"
fi
shift
debs=$1 debs2=$2 guide=$3
work=$(mktemp -d /tmp/qbp-guia.XXXXXX)
root=$work/merged
failures=0
fail() { echo "FALLA (guía): $*" >&2; failures=$((failures + 1)); }
# The sanitizers' settings of a sanitized build reach the guide's commands,
# whose environment is otherwise emptied: the leak check's tracer cannot
# run in these namespaces and crashed the shell at its exit.
sanitizer_options=${ASAN_OPTIONS:-detect_leaks=0}

# The overlay's writable layer on a file system of its own, not inside the root it covers.
mount -t tmpfs tmpfs "$work"
mkdir -p "$work"/{upper,work,merged}
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$root" || { echo "FALLA: overlay" >&2; exit 1; }
mount --make-rprivate "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
chmod 1777 "$root/tmp"
ip link set lo up
cleanup() {
  [ -f "$root/run/qbp-server.pid" ] && kill -KILL "$(cat "$root/run/qbp-server.pid")" 2>/dev/null
  # The cluster the guide started (pg_ctlcluster): its postmaster outlives
  # this namespace's mounts otherwise.
  local pidfile
  for pidfile in "$root"/var/lib/postgresql/*/main/postmaster.pid; do
    [ -f "$pidfile" ] && kill -KILL "$(head -1 "$pidfile")" 2>/dev/null
  done
  umount -R "$root" 2>/dev/null || umount -l "$root"
  umount "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# What this machine has beside: the stand-ins, the packages, a name for the
# server of the guide's TLS section, a desktop user, answers yes to apt.
install -m 0755 "$here"/raiz/{sudo,sudoedit,systemctl,journalctl} "$root/usr/local/bin/"
mkdir -p "$root/root/debs2"
cp "$debs"/*.deb "$root/root/"
cp "$debs2"/*.deb "$root/root/debs2/"
echo "127.0.0.1 srv1.empresa.local" >>"$root/etc/hosts"
host=$(hostname)
grep -qw "$host" "$root/etc/hosts" || echo "127.0.1.1 $host" >>"$root/etc/hosts"
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90qbp-prueba"
# An offline machine: apt knows the installed packages and the local files only.
find "$root/var/lib/apt/lists" -type f -delete
rm -rf "$root/etc/qbp-server" "$root/var/lib/qbp-server" "$root/var/backups/qbp-server" "$root/etc/qbpdico" \
       "$root/usr/share/qbpdico" "$root/var/lib/postgresql" "$root/etc/postgresql" "$root/var/log/postgresql"
chroot "$root" userdel qbp-server >/dev/null 2>&1
chroot "$root" useradd -m ana

# The guide's commands: each line of its sh blocks (continuations joined)
# and each command in its inline code.
python3 - "$guide" >"$work/guia.txt" <<'PY'
import re, sys
text = open(sys.argv[1], encoding='utf-8').read()
for block in re.findall(r'```sh\n(.*?)```', text, re.S):
    for line in block.replace('\\\n', ' ').splitlines():
        line = re.sub(r'\s+', ' ', line).strip()
        if line:
            print('B\t' + line)
for code in re.findall(r'`([^`\n]+)`', text):
    if re.match(r'(sudo |qbp-server |systemctl |journalctl )', code):
        print('I\t' + code)
PY
ran=$work/corridos.txt
: >"$ran"
out=$work/salida.txt

# G [-x CODE] [-i INPUT] [-u USER] [-e EDITOR] [-d DIR] COMMAND: a command
# of the guide, as written there, run in the throw-away root (in DIR, else
# /root or the user's home); its output in $out. -x: the exit status
# expected (0); -i: its standard input; -e: what sudoedit does.
G() {
  local args=()
  while [ $# -gt 1 ]; do args+=("$1" "$2"); shift 2; done
  local plain; plain=$(sed -E 's/[[:space:]]+/ /g; s/^ //; s/ $//' <<<"$1")
  cut -f2- "$work/guia.txt" | grep -qxF -- "$plain" || fail "la guía no tiene el mandato: $1"
  echo "$plain" >>"$ran"
  R "${args[@]}" "$1"
}
# R: the same for what the test does beside the guide.
R() {
  local code=0 input= user=root editor=true dir=
  while [ $# -gt 1 ]; do
    case $1 in
      -x) code=$2 ;; -i) input=$2 ;; -u) user=$2 ;; -e) editor=$2 ;; -d) dir=$2 ;;
    esac
    shift 2
  done
  local home=/root; [ "$user" = root ] || home=/home/$user
  [ -n "$dir" ] || dir=$home
  printf '%b' "$input" | chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME="$home" USER="$user" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen EDITOR="$editor" DEBIAN_FRONTEND=noninteractive \
    ASAN_OPTIONS="$sanitizer_options" \
    setpriv --reuid="$user" --regid="$user" --init-groups bash -c "cd $dir && $1" >"$out" 2>&1
  local got=$?
  if [ "$got" -ne "$code" ]; then
    fail "«$1» terminó con $got, se esperaba $code:"
    sed 's/^/    /' "$out" >&2
  fi
  return 0
}
says() { grep -qF -- "$1" "$out" || { fail "no dice «$1»:"; sed 's/^/    /' "$out" >&2; }; }
lacks() { ! grep -qF -- "$1" "$out" || { fail "dice «$1»:"; sed 's/^/    /' "$out" >&2; }; }
journal() { cat "$root/var/log/qbp-server.journal" 2>/dev/null; }
ini() { sed -i "$2" "$root$1"; } # file, sed program: what an administrator's editor does
settings=/etc/qbp-server/servidor.ini
user_password=clave-del-admin-1
pg_password=clave-de-postgres-1
desktop_run='qbp-host --guion --config ~/qbp-host.ini --empresa 1 --fecha 2019-06-30'

# ---- installing the server: verify, the first user, the service, its health
G "sudo apt install ./qbp-server_1.0.0-1_amd64.deb"
[ -f "$root/etc/qbpdico/qbp-server.crt" ] || fail "el paquete no publicó el certificado en /etc/qbpdico/qbp-server.crt"
grep -q "^\[Demo\]" "$root/etc/qbp-server/servidor.ini" && fail "la configuración instalada tiene [Demo]"
G "sudo -u qbp-server qbp-server --verificar --settings /etc/qbp-server/servidor.ini"
says "La configuración está correcta."
G -i "$user_password\n" "sudo -u qbp-server qbp-server --crear-usuario ADMIN --settings /etc/qbp-server/servidor.ini"
says "Usuario ADMIN creado."
# A new installation has no companies yet: the guide's grant is refused
# with the reason; its revoke has nothing to take away.
G -x 1 "sudo -u qbp-server env QBP_HOME=/var/lib/qbp-server qbp-server --asignar-empresa JPEREZ --empresa 2 --settings /etc/qbp-server/servidor.ini"
lacks "asignada al usuario JPEREZ."
G "sudo -u qbp-server env QBP_HOME=/var/lib/qbp-server qbp-server --retirar-empresa JPEREZ --empresa 3 --settings /etc/qbp-server/servidor.ini"
says "El usuario JPEREZ no tenía la empresa 3."
G "sudo systemctl restart qbp-server"
G "systemctl status qbp-server"
says "active (running)"
G "sudo -u qbp-server qbp-server --estado --settings /etc/qbp-server/servidor.ini"
says "está en servicio (SERVING)"
journal | grep -q "escuchando en 127.0.0.1:50051 (SQLite /var/lib/qbp-server/qbpdico.db, cifrado TLS)" \
  || fail "el servidor instalado no atiende con TLS: $(journal | tail -3)"
R "qbp-server --version"
says "qbp-server 1.0.0"

# ---- the desktop on the same computer: no edit, TLS, the registry's host
G "sudo apt install ./qbpdico_1.0.0-1_amd64.deb ./qbp-host_1.0.0-1_amd64.deb"
grep -q "^Servidor=" "$root/etc/qbpdico/qbp-host.ini" && fail "qbp-host.ini nombra un servidor"
G -u ana "printf '[Conexion]\nProtocolo=DCOM\n[Sesion]\nUsuario=ADMIN\nClaveEnv=QBP_CLAVE\nEmpresa=1\n' > ~/qbp-host.ini"
echo "read -rs QBP_CLAVE && export QBP_CLAVE" >>"$ran"
desktop() { # expected status, password: the guide's two last lines in one shell, as a user types them
  R -u ana -x "$1" -i "$2\n" "read -rs QBP_CLAVE && export QBP_CLAVE && $desktop_run"
}
echo "$desktop_run" >>"$ran"
desktop 1 "$user_password"
says "El usuario no tiene empresas disponibles." # logged in: a new database has no companies
lacks "no responde"
journal | grep -q 'inicio de sesión: usuario "ADMIN", programa "QBPPDICO", desde 127.0.0.1: aceptado' \
  || fail "el anfitrión instalado no inició sesión: $(journal | tail -3)"
desktop 1 "otra-clave-mala"
says "Usuario o clave no válidos"

# ---- another desktop's steps: the server's certificate copied, the server by its name
R "cp /etc/qbpdico/qbp-server.crt /root/qbp-server.crt && rm /etc/qbpdico/qbp-server.crt"
desktop 1 "$user_password"
says "no existe el certificado /etc/qbpdico/qbp-server.crt"
G "sudo install -m 0644 qbp-server.crt /etc/qbpdico/qbp-server.crt"
ini $settings 's/^Direccion=.*/Direccion=0.0.0.0/'
G -e "sed -i s/127.0.0.1:50051/$host:50051/" "sudoedit /etc/qbpdico/servidores.ini     # where the server is (see below)"
R "sudo systemctl restart qbp-server"
R "sudo -u qbp-server qbp-server --estado $host:50051"
says "está en servicio (SERVING)"
logins=$(journal | grep -c 'usuario "ADMIN".*aceptado')
desktop 1 "$user_password"
says "El usuario no tiene empresas disponibles." # logged in: a new database has no companies
[ "$(journal | grep -c 'usuario "ADMIN".*aceptado')" -gt "$logins" ] || fail "el anfitrión no llegó al servidor por su nombre $host"
# The registry says plaintext: the server's TLS is reported as such.
R "cp /etc/qbpdico/servidores.ini /root/servidores.ini && sed -i 's|=/etc/qbpdico/qbp-server.crt|=SinCifrar|' /etc/qbpdico/servidores.ini"
desktop 1 "$user_password"
says "el servidor habla TLS y este equipo no lo tiene configurado"
lacks "no responde"
R "cp /root/servidores.ini /etc/qbpdico/servidores.ini"

# ---- the TLS section: the organisation's certificate with the server's name
G "openssl req -x509 -newkey rsa:3072 -nodes -days 825 -subj /CN=srv1.empresa.local -addext subjectAltName=DNS:srv1.empresa.local -keyout servidor.key -out servidor.crt"
G "sudo install -o qbp-server -g qbp-server -m 0600 servidor.key /etc/qbp-server/servidor.key"
G "sudo install -o qbp-server -g qbp-server -m 0644 servidor.crt /etc/qbp-server/servidor.crt"
ini $settings 's|^CertificadoAutomatico=.*|CertificadoAutomatico=no|; s|^Certificado=.*|Certificado=/etc/qbp-server/servidor.crt|; s|^ClavePrivada=.*|ClavePrivada=/etc/qbp-server/servidor.key|'
R "sudo -u qbp-server qbp-server --verificar --settings $settings && sudo systemctl restart qbp-server"
# The desktop still trusts the self-signed one: the certificate is not the registered one.
R "sed -i 's/$host:50051/srv1.empresa.local:50051/' /etc/qbpdico/servidores.ini"
desktop 1 "$user_password"
says "el certificado del servidor no es el registrado"
lacks "no responde"
R "cp /root/servidor.crt /etc/qbpdico/ca-empresa.pem && sed -i 's|=/etc/qbpdico/qbp-server.crt|=/etc/qbpdico/ca-empresa.pem|' /etc/qbpdico/servidores.ini"
for line in "QBpPdico.QBpPdicoDmr=/etc/qbpdico/ca-empresa.pem" "QBpPdicoBD.QBpPdico=/etc/qbpdico/ca-empresa.pem"; do
  grep -qxF "$line" "$guide" || fail "la guía no tiene $line"
  grep -qxF "$line" "$root/etc/qbpdico/servidores.ini" || fail "servidores.ini no tiene $line"
done
desktop 1 "$user_password"
says "El usuario no tiene empresas disponibles." # logged in: a new database has no companies

# ---- backups and their restore (SQLite, the service running)
G "sudo -u qbp-server qbp-server --respaldar /var/backups/qbp-server/qbpdico-\$(date +%F).db --settings /etc/qbp-server/servidor.ini"
says "íntegro"
R "printf 'otra-clave-larga\n' | sudo -u qbp-server qbp-server --crear-usuario LUIS --settings $settings"
G "sudo systemctl stop qbp-server"
R "mv /var/backups/qbp-server/qbpdico-\$(date +%F).db /var/backups/qbp-server/qbpdico-2026-12-24.db"
G "sudo -u qbp-server qbp-server --restaurar /var/backups/qbp-server/qbpdico-2026-12-24.db --settings /etc/qbp-server/servidor.ini"
G "sudo systemctl start qbp-server"
R -x 1 "printf 'otra-clave-larga\n' | sudo -u qbp-server qbp-server --crear-usuario ADMIN --settings $settings"
R "printf 'otra-clave-larga\n' | sudo -u qbp-server qbp-server --crear-usuario LUIS --settings $settings"
says "Usuario LUIS creado." # gone with the restore

# ---- PostgreSQL, and the move from SQLite as the guide's user
G "sudo apt install postgresql"
R "pg_createcluster 15 main >/dev/null && pg_ctlcluster 15 main start"
G -i "$pg_password\n$pg_password\n" "sudo -u postgres createuser --pwprompt qbp"
G "sudo -u postgres createdb --owner qbp qbp"
ini $settings "/^Usuario=qbp/a Clave=$pg_password"
G "sudo systemctl stop qbp-server"
# Settings the switch could not write are refused before anything is copied;
# mended, the same command copies and switches.
R "chmod 0400 $settings"
G -x 1 "sudo -u qbp-server qbp-server --migrar-a-pg --settings /etc/qbp-server/servidor.ini"
says "No se puede escribir el archivo de configuración /etc/qbp-server/servidor.ini"
lacks "Copiadas"
R "chmod 0600 $settings"
G "sudo -u qbp-server qbp-server --migrar-a-pg --settings /etc/qbp-server/servidor.ini"
says "Copiadas"
lacks "ya tiene datos"
says "usa ahora PostgreSQL"
grep -q "^Tipo=PG" "$root$settings" || fail "la configuración no pasó a PostgreSQL"
mark=$(journal | wc -l)
G "sudo systemctl start qbp-server"
G "sudo -u qbp-server qbp-server --verificar --settings /etc/qbp-server/servidor.ini"
says "La configuración está correcta."
desktop 1 "$user_password"
says "El usuario no tiene empresas disponibles." # logged in: a new database has no companies
pglog=$(ls "$root"/var/log/postgresql/*.log 2>/dev/null | head -1)
noise=$(journal | tail -n +"$((mark + 1))" | grep -E "NOTICE|WARNING|already exists|only superuser|AVISO|aviso")
[ -z "$noise" ] || fail "el registro del servidor en PostgreSQL tiene avisos: $noise"
[ "$(journal | tail -n +"$((mark + 1))" | grep -c "escuchando en")" -eq 1 ] || fail "la línea de listo no aparece una vez"
G "sudo -u qbp-server qbp-server --respaldar /var/backups/qbp-server/qbpdico-\$(date +%F).db --settings /etc/qbp-server/servidor.ini"
says "pg_dump"
G "sudo -u qbp-server env QBP_HOME=/var/lib/qbp-server qbp-server --verificar-corridas --empresa 1 --settings /etc/qbp-server/servidor.ini"
says "Corridas verificadas: 0"

# ---- the logs
for cmd in "journalctl -u qbp-server            # everything" "journalctl -u qbp-server -p notice  # refusals and failures only" "journalctl -u qbp-server -f         # follow"; do
  G "$cmd"
  says "escuchando en"
done

# ---- upgrade: the next release over this one, edits kept, data kept
G -d /root/debs2 "sudo apt install ./qbpdico_*.deb ./qbp-host_*.deb      # desktops"
G -d /root/debs2 "sudo apt install ./qbp-server_*.deb                    # server: restarts the service"
R "dpkg-query -W -f='\${Version}' qbp-server"
says "1.0.0-2"
grep -q "^Tipo=PG" "$root$settings" || fail "la actualización perdió la configuración editada"
R "sudo systemctl restart qbp-server"
R "sudo -u qbp-server qbp-server --estado --settings $settings"
says "SERVING"
desktop 1 "$user_password"
says "El usuario no tiene empresas disponibles."

# ---- the department loads a company's payroll data; once it is granted, the
# desktop's unattended run processes its loans
cat >"$root/tmp/nomina.sql" <<'SQL'
INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR, ACT_USUA, ACT_HORA, ACT_ESTA)
  VALUES (1, 'EMPRESA DE PRUEBA S.A.', '900123456-1', 1, 'NOMINA', '2024-01-02 08:00:00', 'A');
INSERT INTO BI_EMPLE (COD_EMPR, COD_EMPL, APE_EMPL, NOM_EMPL, ACT_USUA, ACT_HORA, ACT_ESTA)
  VALUES (1, 10000001, 'PEREZ GOMEZ', 'ANA', 'NOMINA', '2024-01-02 08:00:00', 'A');
INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, IND_ACTI, COD_CARG, COD_CCOS, ACT_USUA, ACT_HORA, ACT_ESTA)
  VALUES (1, 10000001, 'C000001', 'S', 'CAR01', 100, 'NOMINA', '2024-01-02 08:00:00', 'A');
INSERT INTO BP_MAPRE (COD_EMPR, COD_PRES, NOM_PRES, CON_DICO, ACT_USUA, ACT_HORA, ACT_ESTA)
  VALUES (1, 1, 'LIBRE INVERSION', 101, 'NOMINA', '2024-01-02 08:00:00', 'A');
INSERT INTO GN_TERCE (COD_EMPR, COD_TERC, NOM_TERC, ACT_USUA, ACT_HORA, ACT_ESTA)
  VALUES (1, 860000000, 'BANCO DE LA CIUDAD', 'NOMINA', '2024-01-02 08:00:00', 'A');
INSERT INTO BP_EMPRE (COD_EMPR, RMT_PRES, COD_EMPL, NRO_CONT, COD_PRES, COD_TERC, FEC_DESE, FEC_CAPI, VAL_PRES,
                      PLZ_PRES, NUM_CUOT, VAL_CUOT, CAP_PAGA, INT_PAGA, EST_PRES, ACT_USUA, ACT_HORA, ACT_ESTA)
  VALUES (1, 1, 10000001, 'C000001', 1, 860000000, '2017-12-01', '2018-01-15', 4800000, 24, 3, 200000, 600000, 72000, 'A', 'NOMINA', '2024-01-02 08:00:00', 'A'),
         (1, 2, 10000001, 'C000001', 1, 860000000, '2018-03-01', '2018-04-10', 1200000, 12, 2, 100000, 200000, 24000, 'R', 'NOMINA', '2024-01-02 08:00:00', 'A'),
         (1, 3, 10000001, 'C000001', 1, 860000000, '2018-06-01', '2018-07-20', 2400000, 24, 6, 100000, 600000, 72000, 'A', 'NOMINA', '2024-01-02 08:00:00', 'A');
SQL
chmod 0644 "$root/tmp/nomina.sql"
R "sudo -u postgres psql -q -v ON_ERROR_STOP=1 -d qbp -f /tmp/nomina.sql"
desktop 1 "$user_password"
says "El usuario no tiene empresas disponibles." # loaded, not granted yet
R "sudo -u qbp-server env QBP_HOME=/var/lib/qbp-server qbp-server --asignar-empresa ADMIN --empresa 1 --settings $settings"
says "Empresa 1 asignada al usuario ADMIN."
desktop 0 "$user_password"
says "Registros procesados: 3 de 3"
says "Proceso Terminado Exitosamente."
journal | grep -q 'Fin del proceso: empresa 1, usuario ADMIN, programa QBPPDICO, .*: 3 seleccionados, 3 tratados, 3 procesados, 0 con error' \
  || fail "el anfitrión instalado no procesó la empresa cargada: $(journal | tail -3)"

# ---- removing: passwords first, the rest named
R "sudo systemctl stop qbp-server"
G "sudo apt purge qbp-server"
for f in /etc/qbp-server/servidor.ini /etc/qbp-server/servidor.ini.sqlite /var/lib/qbp-server/servidor.ini.sqlite /etc/qbpdico/qbp-server.crt; do
  [ -e "$root$f" ] && fail "la purga dejó $f"
done
left=0
while read -r f; do
  left=$((left + 1))
  grep -qF "  ${f#"$root"}" "$out" || fail "la purga dejó ${f#"$root"} sin nombrarlo"
done < <(find "$root/etc/qbp-server" "$root/var/lib/qbp-server" "$root/var/backups/qbp-server" -type f 2>/dev/null)
[ "$left" -gt 0 ] || fail "la purga borró los datos"
says "usuario del sistema qbp-server"
leaked=$(grep -rlF -e "$pg_password" -e "$user_password" "$work/upper" 2>/dev/null | grep -v "/var/lib/postgresql/")
[ -z "$leaked" ] || fail "una clave quedó en: $leaked"
G "sudo apt purge qbp-host qbpdico"
G "sudo rm -r /etc/qbp-server /var/lib/qbp-server /var/backups/qbp-server"
G "sudo userdel qbp-server"

# ---- every command of the guide was run (the build's are this test's own build)
built='^(scripts/install-deps.sh|cmake |cpack )'
while IFS=$'\t' read -r kind cmd; do
  [ "$kind" = B ] || continue
  [[ $cmd =~ $built ]] && continue
  grep -qxF -- "$cmd" "$ran" || fail "la prueba no ejecuta este mandato de la guía: $cmd"
done <"$work/guia.txt"

[ "$failures" -eq 0 ] || { echo "--- registro del servidor:" >&2; journal | tail -40 >&2; exit 1; }
echo "guía correcta: $(sort -u "$ran" | wc -l) mandatos"
