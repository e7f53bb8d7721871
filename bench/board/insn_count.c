/*
 * insn_count: a TCG plugin for qemu-user that counts the guest instructions
 * a program executes, from its first instruction to its exit, and prints
 * "instructions N" through the plugin log (qemu -d plugin [-D FILE]).
 *
 * Each translated block gets an inline add of its instruction count to one
 * 64-bit counter, executed every time the block runs.  The programs measured
 * are single-threaded, so one counter without atomics is exact.
 *
 * It also prints "read N": the bytes that read(2), readv(2) and pread64(2)
 * brought in (files, and the few bytes of commands from a FIFO).  With the
 * argument pages=FILE (-plugin insn_count.so,pages=FILE) it writes to FILE
 * every 4 KB page of guest memory that the program ran code from, read or
 * wrote, one hexadecimal page number a line: bench/board/run.sh counts those
 * of them that lie in the program file's loaded segments.
 *
 * The declarations below are the ones of QEMU 7.2's plugin interface,
 * version 1, for the few calls used here.
 */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
/* Passed to qemu_plugin_install; not read here. */
typedef uint32_t qemu_plugin_meminfo_t;
struct qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_op {
    QEMU_PLUGIN_INLINE_ADD_U64 = 0,
};
enum qemu_plugin_cb_flags {
    QEMU_PLUGIN_CB_NO_REGS = 0,
};
enum qemu_plugin_mem_rw {
    QEMU_PLUGIN_MEM_RW = 3,
};

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
typedef void (*qemu_plugin_vcpu_mem_cb_t)(unsigned int vcpu_index, qemu_plugin_meminfo_t info,
                                          uint64_t vaddr, void *userdata);
typedef void (*qemu_plugin_vcpu_syscall_ret_cb_t)(qemu_plugin_id_t id, unsigned int vcpu_index,
                                                  int64_t num, int64_t ret);

/* Provided by qemu itself when it loads the plugin. */
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb,
                                    void *userdata);
void qemu_plugin_outs(const char *string);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
void qemu_plugin_register_vcpu_mem_cb(struct qemu_plugin_insn *insn, qemu_plugin_vcpu_mem_cb_t cb,
                                      enum qemu_plugin_cb_flags flags, enum qemu_plugin_mem_rw rw,
                                      void *userdata);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn);
size_t qemu_plugin_insn_size(const struct qemu_plugin_insn *insn);
void qemu_plugin_register_vcpu_syscall_ret_cb(qemu_plugin_id_t id,
                                              qemu_plugin_vcpu_syscall_ret_cb_t cb);

PLUGIN_EXPORT int qemu_plugin_version = 1;

static uint64_t executed, bytes_read;

/* The pages touched, one bit per 4 KB page of the 32-bit guest. */
static const char *pages_file;
static unsigned char touched[1u << 17];

static void touch(uint64_t vaddr)
{
    const uint32_t page = (uint32_t)(vaddr >> 12) & 0xFFFFFu;
    touched[page >> 3] |= (unsigned char)(1u << (page & 7));
}

static void on_access(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t vaddr, void *data)
{
    (void)vcpu;
    (void)info;
    (void)data;
    touch(vaddr);
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, n);
    if (pages_file == NULL)
        return;
    /* Code pages at translation (a block translated is a block run, but
     * for the rare one cut short by a fault); data pages at every access. */
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        touch(qemu_plugin_insn_vaddr(insn));
        touch(qemu_plugin_insn_vaddr(insn) + qemu_plugin_insn_size(insn) - 1);
        qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW,
                                         NULL);
    }
}

/* ARM EABI: read 3, readv 145, pread64 180. */
static void on_syscall_return(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, int64_t ret)
{
    (void)id;
    (void)vcpu;
    if ((num == 3 || num == 145 || num == 180) && ret > 0)
        bytes_read += (uint64_t)ret;
}

static void at_exit(qemu_plugin_id_t id, void *userdata)
{
    (void)id;
    (void)userdata;
    char line[96];
    snprintf(line, sizeof line, "instructions %" PRIu64 "\nread %" PRIu64 "\n", executed, bytes_read);
    qemu_plugin_outs(line);
    if (pages_file == NULL)
        return;
    FILE *out = fopen(pages_file, "w");
    if (out == NULL)
        return;
    for (uint32_t page = 0; page < (1u << 20); ++page)
        if (touched[page >> 3] & (1u << (page & 7)))
            fprintf(out, "%05" PRIx32 "\n", page);
    fclose(out);
}

PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t *info,
                                      int argc, char **argv)
{
    (void)info;
    for (int i = 0; i < argc; ++i)
        if (strncmp(argv[i], "pages=", 6) == 0)
            pages_file = argv[i] + 6;
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_vcpu_syscall_ret_cb(id, on_syscall_return);
    qemu_plugin_register_atexit_cb(id, at_exit, NULL);
    return 0;
}
